// The programs of the gtk build start without the desktop's libraries: GTK,
// libnotify and WebKitGTK (with the hundred and more libraries below them)
// come with the desktop module, which the programs load when the event loop
// first needs the desktop. A second launch, which hands over and ends before
// that, so never loads them. Read from `ldd`, which lists every library the
// dynamic loader maps at start, transitively.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

std::string ldd(const std::filesystem::path& file) {
  const std::string command = "ldd '" + file.string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  if (!pipe) return out;
  std::array<char, 4096> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe.get()) != nullptr) out += chunk.data();
  return out;
}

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
