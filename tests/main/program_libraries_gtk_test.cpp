// The programs of the gtk build start without the desktop's libraries: GTK,
// libnotify and WebKitGTK (with the hundred and more libraries below them)
// come with the desktop module, which the programs load when the event loop
// first needs the desktop. A second launch, which hands over and ends before
// that, so never loads them. Read from `ldd`, which lists every library the
// dynamic loader maps at start, transitively.
//
// Nor do the programs put their own functions into their dynamic symbol
// tables: the loader passes a program's table for every symbol it binds while
// the desktop module and its libraries are loaded.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  if (!pipe) return out;
  std::array<char, 4096> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe.get()) != nullptr) out += chunk.data();
  return out;
}

std::string ldd(const std::filesystem::path& file) { return run("ldd '" + file.string() + "' 2>&1"); }

constexpr std::array<const char*, 6> DESKTOP_LIBRARIES = {
    "libgtk-3.so", "libgdk-3.so", "libnotify.so", "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so",
    "libsoup-3.0.so",
};

TEST(ProgramLibraries, TheProgramsStartWithoutTheDesktopLibraries) {
  const std::filesystem::path bin = std::filesystem::path(CORVELLE_BINARY_DIR) / "bin";
  for (const char* program : {"corvelle", "instance-shell"}) {
    SCOPED_TRACE(program);
    ASSERT_TRUE(std::filesystem::exists(bin / program)) << "build bin/" << program << " first";
    const std::string libraries = ldd(bin / program);
    ASSERT_NE(libraries.find("libc.so.6"), std::string::npos) << libraries;
    for (const char* library : DESKTOP_LIBRARIES) {
      EXPECT_EQ(libraries.find(library), std::string::npos) << library << " in\n" << libraries;
    }
  }
}

TEST(ProgramLibraries, TheProgramsExportNoneOfTheirOwnFunctions) {
  const std::filesystem::path bin = std::filesystem::path(CORVELLE_BINARY_DIR) / "bin";
  for (const char* program : {"corvelle", "instance-shell"}) {
    SCOPED_TRACE(program);
    ASSERT_TRUE(std::filesystem::exists(bin / program)) << "build bin/" << program << " first";
    // Defined dynamic symbols: what the libraries bind to in the program
    // (the shell's replacement operator new and delete among them).
    const std::string exported = run("nm -D --defined-only '" + (bin / program).string() + "' 2>&1");
    ASSERT_EQ(exported.find("nm: "), std::string::npos) << exported;
    if (std::string(program) == "corvelle") ASSERT_NE(exported.find(" T _Znwm"), std::string::npos) << exported;
    // Mangled names of the program's own namespace hold "8corvelle".
    EXPECT_EQ(exported.find("8corvelle"), std::string::npos) << exported.substr(0, 2000);
  }
}

TEST(ProgramLibraries, TheDesktopModuleBringsThemAndAllResolve) {
  const std::filesystem::path module =
      std::filesystem::path(CORVELLE_BINARY_DIR) / "lib" / "corvelle" / "libcorvelle-desktop.so";
  ASSERT_TRUE(std::filesystem::exists(module));
  const std::string libraries = ldd(module);
  for (const char* library : {"libgtk-3.so", "libnotify.so", "libwebkit2gtk-4.1.so"}) {
    EXPECT_NE(libraries.find(library), std::string::npos) << library << " not in\n" << libraries;
  }
  EXPECT_EQ(libraries.find("not found"), std::string::npos) << libraries;
}

}  // namespace
