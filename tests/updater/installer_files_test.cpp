// The installer's command lines, the payload kinds, ZIP payloads and the
// temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "fixtures.h"
#include "support/utf8.h"
#include "updater/install.h"
#include "updater/installer_args.h"
#include "updater/installer_payload.h"
#include "updater/temp_files.h"
#include "updater/updater.h"

#ifdef _WIN32
// After the headers above, which bring Asio's socket headers before windows.h.
#include <windows.h>
// windows.h first
#include <shellapi.h>
#endif

namespace corvelle::updater {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::TempFolder;

TEST(EscapeNsisArgument, FollowsTheCRuntimeQuotingRules) {
  struct Case {
    std::string_view argument;
    std::string_view expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a\"b c", "\"a\\\"b c\""},            // quoted, inner quote after one backslash
      {"has space\\", "\"has space\\\\\""},  // trailing backslash doubled before the quote
      {"no\\space\\", "no\\space\\"},        // unquoted: backslashes stay
      {"tab\there", "\"tab\there\""},
      {"corvelle://cases/12", "\"corvelle://cases/12\""},  // "/" asks for quotes
      {"a\\\"b", "a\\\\\\\"b"},  // backslash before a quote: doubled, then \"
      {"x\\\\ y\\\\", "\"x\\\\ y\\\\\\\\\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_nsis_argument(c.argument), c.expected) << c.argument;
  }
}

// How a program built with the Microsoft C runtime splits its command line
// into arguments. Inside quotes, two double quotes are a literal one; the
// runtimes disagree on whether the quotes then go on (`doubled_quote_ends`
// picks the older reading), so a line for them must not depend on it.
std::vector<std::string> c_runtime_arguments(std::string_view line, bool doubled_quote_ends) {
  // Arguments are split at spaces and tabs outside quotes. An argument written as `""` still
  // yields an empty string, because it is pushed even when nothing was appended.
  std::vector<std::string> arguments;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return arguments;
    std::string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // A run of backslashes is counted first, because its meaning depends on what follows it.
      // Before a quote, each pair gives one backslash, and an odd one makes the quote literal:
      // `\\\"` gives `\"`. Before anything else, all of them stay.
      if (line[i] == '\\') {
        std::size_t backslashes = 0;
        while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
        if (i < line.size() && line[i] == '"') {
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) argument += '"', ++i;
        } else {
          argument.append(backslashes, '\\');
        }
      } else if (line[i] == '"') {
        // `""` inside quotes gives one literal quote. Under the older reading it also ends the
        // quoted part, which is why the tests require lines that both readings split the same way.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          argument += '"';
          i += 2;
          if (doubled_quote_ends) quoted = false;
        } else {
          // Any other quote only switches quoting on or off and adds nothing to the argument.
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += line[i++];
      }
    }
    arguments.push_back(std::move(argument));
  }
}

// The switches an NSIS installer reads from its parameters by itself: words
// split at spaces, a word that starts with a double quote runs to the next
// double quote (no backslash escapes); "/S" and "/NCRC" count when a space or
// the end follows them, "/D=" when a space comes before it (it takes the rest).
std::vector<std::string> installer_switches(std::string_view line) {
  std::vector<std::string> found;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    // A word that opens with a quote runs to the next quote, with no escapes. A quote preceded by
    // a backslash still closes it.
    char word_end = ' ';
    if (line[i] == '"') word_end = '"', ++i;
    // A switch is only recognised at the start of a word, after its opening quote if it has one.
    if (i < line.size() && line[i] == '/') {
      const std::string_view rest = line.substr(i + 1);
      // alone(n) is true when the switch name is followed by the end of the line or a space. So
      // "/Sx" is not /S, but "/S" at the very end is.
      const auto alone = [&rest](std::size_t n) { return rest.size() == n || rest[n] == ' '; };
      if (rest.starts_with("S") && alone(1)) found.emplace_back("/S");
      if (rest.starts_with("NCRC") && alone(4)) found.emplace_back("/NCRC");
      // /D= needs a space right before the '/'. After an opening quote or at the start of the line
      // it does not count. When it does, it takes the whole rest of the line, so reading stops.
      if (rest.starts_with("D=") && i > 0 && line[i - 1] == ' ') {
        found.push_back("/D=" + std::string(rest.substr(2)));
        break;
      }
      ++i;
    }
    // Moves to the end of the word; a quoted word's closing quote is skipped below. For an
    // unquoted word this lands on the space, which the next round skips.
    i = std::min(line.find(word_end, i), line.size());
    if (i < line.size() && line[i] == '"') ++i;
  }
  return found;
}

TEST(EscapeNsisArgument, NoLaunchArgumentAddsAnInstallerSwitch) {
  struct Case {
    std::string_view argument;
    std::string_view line;  // the whole parameter text in passive mode
  };
  const Case cases[] = {
      {"corvelle://cases/42", R"(/P /UPDATE /R /ARGS "corvelle://cases/42")"},
      {"a\"b c", R"(/P /UPDATE /R /ARGS "a\"b c")"},
      {"has space\\", R"(/P /UPDATE /R /ARGS "has space\\")"},
      {"C:\\Program Files\\Corvelle\\", R"(/P /UPDATE /R /ARGS "C:\Program Files\Corvelle\\")"},
      {"\\\"", R"(/P /UPDATE /R /ARGS \\\")"},
      {"a\\ /S", R"(/P /UPDATE /R /ARGS "a\ /S")"},
      // A quote of the argument ends the installer's word early, and a "/" at
      // its start opens a switch: there every "/" stands outside the quotes.
      {"x\" /S y", R"(/P /UPDATE /R /ARGS "x\" "/"S y")"},
      {"x\" /D=C:\\evil", R"(/P /UPDATE /R /ARGS "x\" "/"D=C:\evil")"},
      {"a\\\" /S b", R"(/P /UPDATE /R /ARGS "a\\\" "/"S b")"},
      {"a\\\\\" /S\\", R"(/P /UPDATE /R /ARGS "a\\\\\" "/"S\\")"},
      {"x\"/S", R"(/P /UPDATE /R /ARGS "x\""/"S")"},
      {"\" /S \"", R"(/P /UPDATE /R /ARGS "\" "/"S \"")"},
      {"/S x", R"(/P /UPDATE /R /ARGS ""/"S x")"},
      {"/S", R"(/P /UPDATE /R /ARGS ""/"S")"},
      {"/NCRC ", R"(/P /UPDATE /R /ARGS ""/"NCRC ")"},
      {"\\/S x", R"(/P /UPDATE /R /ARGS "\/S x")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    // The first element of the launch list is not passed on; only the rest follow /ARGS. Take `x"
    // /S y`: it is written `"x\" "/"S y"`. The installer reads the word `"x\"`, then a word
    // opening `"/"S`, whose '/' comes after a quote, not as a switch. The C runtime reads the
    // quote, x, `\"` as a literal quote, the space inside quotes, then `/` and `S y`, giving back
    // `x" /S y`.
    const std::string line = join_arguments(
        nsis_installer_arguments(InstallMode::passive, Relaunch::yes,
                                 {"C:\\Corvelle\\corvelle.exe", std::string(c.argument)}, {}));
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(installer_switches(line), std::vector<std::string>{});
    const std::vector<std::string> expected = {"/P", "/UPDATE", "/R", "/ARGS",
                                               std::string(c.argument)};
    EXPECT_EQ(c_runtime_arguments(line, false), expected);
    EXPECT_EQ(c_runtime_arguments(line, true), expected);
  }
  // In quiet mode the one switch is the mode's own.
  const std::string quiet = join_arguments(nsis_installer_arguments(
      InstallMode::quiet, Relaunch::yes, {"prog", "x\" /D=C:\\evil", "/S y"}, {}));
  // In quiet mode the line carries the mode's own /S. Neither the quoted `/D=` nor the `/S` inside
  // the arguments adds a switch of its own.
  EXPECT_EQ(installer_switches(quiet), std::vector<std::string>{"/S"});
  // The reader itself sees what it is there to find.
  EXPECT_EQ(installer_switches(R"(/P "x\" /S y" /D=C:\e)"),
            (std::vector<std::string>{"/S", "/D=C:\\e"}));
}

// Every argument of up to `max_length` characters from the characters that
// matter to the two readings of the line.
std::vector<std::string> short_dangerous_arguments(std::size_t max_length) {
  // The eight characters used are a, S, space, quote, backslash, slash, D and '='. These are what
  // the installer's switch reader and the C runtime's quoting react to.
  constexpr std::string_view alphabet = "aS \"\\/D=";
  std::vector<std::string> arguments = {""};
  // Each round extends only the arguments of the previous length, those from `first` to `last`, by
  // one character. For a maximum length of 5 that gives 1 + 8 + 64 + 512 + 4096 + 32768 = 37,449
  // arguments.
  for (std::size_t length = 1, first = 0; length <= max_length; ++length) {
    const std::size_t last = arguments.size();
    for (std::size_t i = first; i < last; ++i) {
      for (char c : alphabet) arguments.push_back(arguments[i] + c);
    }
    first = last;
  }
  return arguments;
}

// All 37,449 arguments of up to five characters must give no installer switch and read back whole
// under both runtime readings.
TEST(EscapeNsisArgument, EveryShortArgumentOfTheDangerousCharacters) {
  const std::vector<std::string> arguments = short_dangerous_arguments(5);
  std::size_t failures = 0;
  for (const std::string& argument : arguments) {
    const std::string line = join_arguments(
        nsis_installer_arguments(InstallMode::passive, Relaunch::yes, {"prog", argument}, {}));
    const std::vector<std::string> expected = {"/P", "/UPDATE", "/R", "/ARGS", argument};
    const bool sound = installer_switches(line).empty() &&
                       c_runtime_arguments(line, false) == expected &&
                       c_runtime_arguments(line, true) == expected;
    // Only the first five failures are printed, so that a wide breakage does not flood the output.
    // The total count is still checked below.
    if (!sound && ++failures <= 5) ADD_FAILURE() << "[" << argument << "] -> " << line;
  }
  EXPECT_EQ(failures, 0u) << "of " << arguments.size();
}

#ifdef _WIN32
// The system's own reading of a command line gives the arguments back.
TEST(EscapeNsisArgument, CommandLineToArgvWReadsTheArgumentsBack) {
  std::size_t failures = 0;
  const std::vector<std::string> arguments = short_dangerous_arguments(4);
  for (const std::string& argument : arguments) {
    const std::string line = join_arguments(
        nsis_installer_arguments(InstallMode::passive, Relaunch::yes, {"prog", argument}, {}));
    // The leading "installer.exe " stands for the program name. The loop below skips it by
    // starting at index 1.
    const std::u16string wide = utf8::to_utf16("installer.exe " + line);
    // Copies element by element; on Windows, wchar_t holds the same 16-bit units as char16_t.
    const std::wstring command(wide.begin(), wide.end());
    int count = 0;
    LPWSTR* read = CommandLineToArgvW(command.c_str(), &count);
    ASSERT_NE(read, nullptr);
    std::vector<std::string> got;
    for (int i = 1; i < count; ++i) {
      const std::wstring one(read[i]);
      got.push_back(utf8::from_utf16(std::u16string(one.begin(), one.end())));
    }
    // CommandLineToArgvW returns one LocalAlloc block, which LocalFree releases.
    LocalFree(read);
    const std::vector<std::string> expected = {"/P", "/UPDATE", "/R", "/ARGS", argument};
    if (got != expected && ++failures <= 5) ADD_FAILURE() << "[" << argument << "] -> " << line;
  }
  EXPECT_EQ(failures, 0u) << "of " << arguments.size();
}
#endif

// For the launch-arguments property, each quote becomes four quotes. A value needing quotes is
// wrapped in `""` on both ends, and an empty value is `""""`. If the argument starts with "-" and
// contains "=", only the part after the first "=" is wrapped, as with `--x=a b`. Otherwise the
// whole argument is.
TEST(EscapeMsiArgument, QuotesForTheLaunchArgumentsProperty) {
  struct Case {
    std::string_view argument;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", "\"\"\"\""},
      {"--x=a b", "--x=\"\"a b\"\""},
      {"a b", "\"\"a b\"\""},
      {"--x=ab", "--x=ab"},
      {"plain", "plain"},
      {"say\"hi", "\"\"say\"\"\"\"hi\"\""},
      {"-k=\"v\"", "-k=\"\"\"\"\"\"v\"\"\"\"\"\""},
      {"x=a b", "\"\"x=a b\"\""},  // no leading "-": the whole is wrapped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_msi_argument(c.argument), c.expected) << c.argument;
  }
  // Ill-formed UTF-8 reads as U+FFFD.
  EXPECT_EQ(escape_msi_argument("a\xFF b"), "\"\"a\xEF\xBF\xBD b\"\"");
}

// With no arguments after the program path, the line ends with a bare /ARGS. The deep link is
// quoted because it contains "/".
TEST(InstallerArguments, NsisPassiveWithRelaunch) {
  const std::vector<std::string> no_args = {"C:\\Program Files\\Corvelle\\corvelle.exe"};
  EXPECT_EQ(
      join_arguments(nsis_installer_arguments(InstallMode::passive, Relaunch::yes, no_args, {})),
      "/P /UPDATE /R /ARGS");
  const std::vector<std::string> deep_link = {"corvelle.exe", "corvelle://cases/42?tab=notes"};
  EXPECT_EQ(
      join_arguments(nsis_installer_arguments(InstallMode::passive, Relaunch::yes, deep_link, {})),
      "/P /UPDATE /R /ARGS \"corvelle://cases/42?tab=notes\"");
}

// Quiet gives /S instead of /P. basic_ui has no mode switch and no /R but still passes the
// arguments. Relaunch::no drops both /R and /ARGS with its arguments. In every case the extra
// arguments come last, unchanged.
TEST(InstallerArguments, NsisModes) {
  const std::vector<std::string> launch = {"prog", "a b"};
  const std::vector<std::string> extra = {"/D=C:\\x"};
  EXPECT_EQ(
      join_arguments(nsis_installer_arguments(InstallMode::quiet, Relaunch::yes, launch, extra)),
      "/S /UPDATE /R /ARGS \"a b\" /D=C:\\x");
  EXPECT_EQ(
      join_arguments(nsis_installer_arguments(InstallMode::basic_ui, Relaunch::yes, launch, extra)),
      "/UPDATE /ARGS \"a b\" /D=C:\\x");
  EXPECT_EQ(
      join_arguments(nsis_installer_arguments(InstallMode::passive, Relaunch::no, launch, extra)),
      "/P /UPDATE /D=C:\\x");
}

// Shows the msiexec argument order: /i, the package path, the mode switch (/passive, /qb+ or
// /quiet), /promptrestart, then the extra arguments. Only with Relaunch::yes do AUTOLAUNCHAPP=True
// and LAUNCHAPPARGS follow, with the escaped arguments joined by spaces and wrapped in one pair of
// quotes. A launch list of just the program gives `LAUNCHAPPARGS=""`.
TEST(InstallerArguments, Msiexec) {
  const std::vector<std::string> launch = {"prog", "a b", "--x=ab"};
  EXPECT_EQ(join_arguments(msiexec_arguments(quote_path("C:\\T\\c.msi"), InstallMode::passive,
                                             Relaunch::yes, launch, {"REBOOT=R"})),
            "/i \"C:\\T\\c.msi\" /passive /promptrestart REBOOT=R AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"\"\"a b\"\" --x=ab\"");
  EXPECT_EQ(
      join_arguments(msiexec_arguments("\"p\"", InstallMode::basic_ui, Relaunch::no, launch, {})),
      "/i \"p\" /qb+ /promptrestart");
  EXPECT_EQ(
      join_arguments(msiexec_arguments("\"p\"", InstallMode::quiet, Relaunch::yes, {"prog"}, {})),
      "/i \"p\" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

// The given Windows folder is joined with System32. With no folder, or one whose text is not valid
// UTF-8, the bare name "msiexec.exe" is returned.
TEST(InstallerArguments, MsiexecPath) {
  EXPECT_EQ(msiexec_path("C:\\Windows"), "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msiexec_path(nullptr), "msiexec.exe");
  EXPECT_EQ(msiexec_path("C:\\\xFF"), "msiexec.exe");
}

// Only the exact spellings match, including case. "Passive" and "basicui" give nullopt.
TEST(InstallModes, FromTheSettingText) {
  EXPECT_EQ(install_mode_from_text("passive"), InstallMode::passive);
  EXPECT_EQ(install_mode_from_text("quiet"), InstallMode::quiet);
  EXPECT_EQ(install_mode_from_text("basicUi"), InstallMode::basic_ui);
  EXPECT_EQ(install_mode_from_text("Passive"), std::nullopt);
  EXPECT_EQ(install_mode_from_text("basicui"), std::nullopt);
}

// Recognition depends on both the leading bytes and their count. The executable form needs two
// bytes; one is not enough. The installer-package form needs all eight bytes, and seven, or a
// different last byte, give nullopt. A zip is recognised by any of three four-byte forms, or by a
// four-byte prefix followed by the first form at offset 4. An empty input gives nullopt.
TEST(PayloadKind, ByFirstBytes) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    Bytes bytes;
    std::optional<PayloadKind> expected;
  };
  const Case cases[] = {
      {{0x4D}, std::nullopt},
      {{0x4D, 0x5A}, PayloadKind::windows_executable},
      {{0x4D, 0x5A, 0x90, 0x00}, PayloadKind::windows_executable},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, std::nullopt},  // 7 bytes only
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, PayloadKind::windows_installer_package},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE0}, std::nullopt},
      {{0x50, 0x4B, 0x03, 0x04}, PayloadKind::zip_archive},
      {{0x50, 0x4B, 0x05, 0x06}, PayloadKind::zip_archive},
      {{0x50, 0x4B, 0x07, 0x08}, PayloadKind::zip_archive},
      {{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}, PayloadKind::zip_archive},
      {{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03}, std::nullopt},
      {{0x50, 0x4B, 0x03}, std::nullopt},
      {{0x50, 0x4B, 0x01, 0x02}, std::nullopt},
      {{}, std::nullopt},
      {{'#', '!'}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(payload_kind(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
  }
}

// Only the lowercase extensions "exe" and "msi" count, and the first qualifying name in name order
// wins, whatever the kind. ".exe" has no extension, "x.exe.txt" ends in "txt", and "exe" has none.
// file_name_extension takes the text after the last dot, which is "" for "a.". A name whose only
// dot is its first character has no extension.
TEST(ArchiveInstaller, ExactExtensionFirstInNameOrder) {
  EXPECT_EQ(pick_archive_installer({"readme.txt", "setup.EXE"}), std::nullopt);
  EXPECT_EQ(pick_archive_installer({"b.msi", "a.exe"}),
            (ArchiveInstaller{"a.exe", WindowsInstallerKind::nsis}));
  EXPECT_EQ(pick_archive_installer({"z.exe", "c.msi"}),
            (ArchiveInstaller{"c.msi", WindowsInstallerKind::msi}));
  EXPECT_EQ(pick_archive_installer({".exe", "x.exe.txt", "exe"}), std::nullopt);
  EXPECT_EQ(file_name_extension("a.tar.gz"), "gz");
  EXPECT_EQ(file_name_extension("a."), "");
  EXPECT_EQ(file_name_extension(".profile"), std::nullopt);
}

// Refused: anything that climbs above the folder, starts at a root, carries a drive letter, or has
// a ':' in any component (e.g. "a/b:stream"). All of these give one archive error text. Accepted
// paths are normalised: "." and empty components drop out, ".." that stays inside resolves
// ("a/../b" to "b"), backslashes become '/', and "." alone is "".
TEST(EnclosedEntryPath, RefusesPathsThatLeaveTheFolder) {
  for (std::string_view name : {"../x", "/etc/passwd", "\\x", "a/../../x", "..\\x", "C:x",
                                "C:\\Windows\\x.exe", "a/b:stream", ".."}) {
    auto path = enclosed_entry_path(name);
    ASSERT_TRUE(path.has_error()) << name;
    EXPECT_EQ(path.error().kind, UpdateErrorKind::archive);
    EXPECT_EQ(updater_error_text(path.error()),
              "invalid Zip archive: an entry's path leaves the folder");
  }
  struct Case {
    std::string_view name;
    std::string_view path;
  };
  for (const Case& c : {Case{"a.exe", "a.exe"}, Case{"dir/x", "dir/x"}, Case{"a/../b", "b"},
                        Case{"./a//b/", "a/b"}, Case{"dir\\sub\\f", "dir/sub/f"}, Case{".", ""}}) {
    auto path = enclosed_entry_path(c.name);
    ASSERT_TRUE(path.ok()) << c.name;
    EXPECT_EQ(path.value(), c.path);
  }
}

// "Setup.EXE" is not an installer, yet both entries are still listed.
TEST(ZipPayload, UpperCaseExeIsNoInstaller) {
  const auto zip = make_zip({{"readme.txt", "hello"}, {"Setup.EXE", "MZ..."}});
  auto payload = read_zip_payload(zip);
  ASSERT_TRUE(payload.ok()) << updater_error_text(payload.error());
  EXPECT_EQ(payload.value().installer, std::nullopt);
  EXPECT_EQ(payload.value().entries.size(), 2u);
}

// Only top-level files are candidates. "sub/inner.exe" is nested and "x.exe/" is a folder entry,
// so "corvelle.msi" is picked.
TEST(ZipPayload, TopLevelFilesOnly) {
  const auto zip = make_zip({{"sub/", ""},
                             {"sub/inner.exe", "MZ"},
                             {"x.exe/", ""},
                             {"notes.txt", "n"},
                             {"corvelle.msi", "msi"}});
  auto payload = read_zip_payload(zip);
  ASSERT_TRUE(payload.ok()) << updater_error_text(payload.error());
  ASSERT_TRUE(payload.value().installer.has_value());
  EXPECT_EQ(payload.value().installer->name, "corvelle.msi");
  EXPECT_EQ(payload.value().installer->kind, WindowsInstallerKind::msi);
}

TEST(ZipPayload, BrokenArchives) {
  // Data that starts like a zip entry but is not an archive gives the archive error kind and the
  // "invalid Zip archive: " prefix.
  auto not_zip = read_zip_payload(testing::bytes_of("PK\x03\x04 this is no archive"));
  ASSERT_TRUE(not_zip.has_error());
  EXPECT_EQ(not_zip.error().kind, UpdateErrorKind::archive);
  EXPECT_TRUE(updater_error_text(not_zip.error()).starts_with("invalid Zip archive: "))
      << updater_error_text(not_zip.error());

  // A good archive cut short.
  auto zip = make_zip({{"a.exe", std::string(5000, 'x')}});
  // Cutting the last 30 bytes off a valid archive also gives an archive error.
  zip.resize(zip.size() - 30);
  auto cut = read_zip_payload(zip);
  ASSERT_TRUE(cut.has_error());
  EXPECT_EQ(cut.error().kind, UpdateErrorKind::archive);
}

// The extraction creates "deep/er" for the nested file even though the archive holds no folder
// entry for it.
TEST(ZipExtraction, WritesEntriesUnderTheFolder) {
  TempFolder folder;
  const auto zip = make_zip({{"bin/", ""},
                             {"bin/tool.dll", std::string(100000, 'd')},
                             {"corvelle-setup.exe", "MZ setup"},
                             {"deep/er/file.txt", "t"}});
  FolderExtractionSink sink(folder.path());
  auto payload = extract_zip_payload(zip, sink);
  ASSERT_TRUE(payload.ok()) << updater_error_text(payload.error());
  ASSERT_TRUE(payload.value().installer.has_value());
  EXPECT_EQ(payload.value().installer->name, "corvelle-setup.exe");
  EXPECT_EQ(testing::read_bytes(folder.path() / "corvelle-setup.exe"),
            testing::bytes_of("MZ setup"));
  EXPECT_EQ(testing::read_bytes(folder.path() / "bin/tool.dll").size(), 100000u);
  EXPECT_EQ(testing::read_bytes(folder.path() / "deep/er/file.txt"), testing::bytes_of("t"));
}

TEST(ZipExtraction, EntryLeavingTheFolderIsRefusedAndNothingIsWritten) {
  TempFolder outer;
  const fs::path inside = outer.path() / "inside";
  fs::create_directory(inside);
  // The good entry comes first: the whole archive is refused before anything
  // is extracted.
  const auto zip = make_zip({{"setup.exe", "MZ"}, {"../x", "escaped"}});
  FolderExtractionSink sink(inside);
  auto payload = extract_zip_payload(zip, sink);
  ASSERT_TRUE(payload.has_error());
  EXPECT_EQ(payload.error().kind, UpdateErrorKind::archive);
  // The escaping entry made nothing outside, and the valid entry ahead of it was not written
  // either.
  EXPECT_FALSE(fs::exists(outer.path() / "x"));
  EXPECT_TRUE(fs::is_empty(inside));
}

// An archive that a broken build could write: the recorded size or CRC of
// its one file does not match the data. Each is the invalid-archive error,
// and no more than the recorded size is written of the entry.
TEST(ZipExtraction, RecordedSizesAndCrcMustMatchTheData) {
  // Both payloads are 20,002 bytes. The cases label the repeated 'x' as deflated and the random
  // bytes as stored. The fixed seed 7 makes every run build the same archive.
  std::string compressible = "MZ" + std::string(20000, 'x');
  std::string incompressible = "MZ";
  std::mt19937 generator(7);
  for (int i = 0; i < 20000; ++i) incompressible += static_cast<char>(generator());
  struct Case {
    std::string_view what;
    const std::string* data;
    std::int64_t size_change;  // added to the recorded uncompressed size
    std::uint32_t crc_change;  // xor-ed into the recorded CRC-32
  };
  const Case cases[] = {
      {"deflated, size one short", &compressible, -1, 0},
      {"deflated, size one over", &compressible, +1, 0},
      {"deflated, size 2", &compressible, 2 - 20002, 0},
      {"deflated, crc", &compressible, 0, 1},
      {"stored, size one short", &incompressible, -1, 0},
      {"stored, size one over", &incompressible, +1, 0},
      {"stored, crc", &incompressible, 0, 0x80000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto good = make_zip({{"setup.exe", *c.data}});
    testing::ZipEntryRecord record;
    if (c.size_change != 0) {
      // The recorded size is rewritten to 20,002 plus the change: 20,001 or 20,003, or 2 for the
      // "size 2" case, since 2 - 20002 + 20002 = 2.
      record.uncompressed_size = static_cast<std::uint32_t>(20002 + c.size_change);
    }
    // The xor flips one bit of the real CRC: the lowest bit, or the highest (0x80000000).
    if (c.crc_change != 0) record.crc = testing::recorded_crc(good, 0) ^ c.crc_change;
    const auto zip = testing::with_entry_record(good, 0, record);
    TempFolder folder;
    FolderExtractionSink sink(folder.path());
    auto payload = extract_zip_payload(zip, sink);
    // continue skips the checks below, which would read the error of a success.
    if (!payload.has_error()) {
      ADD_FAILURE() << "extracted";
      continue;
    }
    EXPECT_EQ(payload.error().kind, UpdateErrorKind::archive);
    EXPECT_TRUE(updater_error_text(payload.error()).starts_with("invalid Zip archive: "))
        << updater_error_text(payload.error());
    std::error_code error;
    // The file may not exist at all. If it does, it may hold at most 20,002 bytes, plus the size
    // increase when the change is positive: 20,003 for "size one over".
    const auto written = fs::file_size(folder.path() / "setup.exe", error);
    if (!error) {
      EXPECT_LE(written, static_cast<std::uintmax_t>(20002 + std::max<std::int64_t>(c.size_change, 0)));
    }
  }
}

// On failure, extract_archive_installer removes the folder it was given. That covers both a bad
// record (entry 3 records 9 bytes but "MZ setup" has 8) and an archive whose only .exe is nested,
// so no installer is found. On success the folder stays with all entries written.
TEST(ZipExtraction, AFailedExtractionTakesItsFolderWithIt) {
  TempFolder base;
  const auto good = make_zip({{"readme.txt", "r"},
                              {"tools/", ""},
                              {"tools/deep/er/lib.dll", std::string(70'000, 'l')},
                              {"setup.exe", "MZ setup"}});
  struct Case {
    std::string_view what;
    std::vector<std::uint8_t> zip;
    std::string error;
  };
  const Case cases[] = {
      {"last entry's size", testing::with_entry_record(good, 3, {.uncompressed_size = 9}),
       "invalid Zip archive: "},
      {"no installer", make_zip({{"tools/setup.exe", "MZ"}, {"notes.txt", "n"}}),
       "binary for the current target not found in the archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same folder is made again each round. This only tests each case fresh because the
    // previous failed call removed it.
    const fs::path folder = base.path() / "new";
    fs::create_directory(folder);
    auto picked = extract_archive_installer(c.zip, folder);
    ASSERT_TRUE(picked.has_error());
    EXPECT_TRUE(updater_error_text(picked.error()).starts_with(c.error))
        << updater_error_text(picked.error());
    EXPECT_FALSE(fs::exists(folder));
  }
  const fs::path folder = base.path() / "kept";
  fs::create_directory(folder);
  auto picked = extract_archive_installer(good, folder);
  ASSERT_TRUE(picked.ok()) << updater_error_text(picked.error());
  // setup.exe is picked over the nested "tools/deep/er/lib.dll". Its ".exe" extension makes it the
  // nsis kind.
  EXPECT_EQ(picked.value(), (ArchiveInstaller{"setup.exe", WindowsInstallerKind::nsis}));
  EXPECT_EQ(fs::file_size(folder / "tools/deep/er/lib.dll"), 70'000u);
}

TEST(TempDir, RemoveFolderTreeLeavesWhatIsOutside) {
  TempFolder base;
  const fs::path outside = base.path() / "outside";
  fs::create_directories(outside / "keep");
  testing::write_text(outside / "keep/file", "kept");
  const fs::path tree = base.path() / "tree";
  fs::path deep = tree;
#ifdef _WIN32
  // 50 levels of "d" stay under MAX_PATH on Windows; elsewhere the tree is 300 levels deep.
  const int depth = 50;  // within MAX_PATH, as the extraction's paths are
#else
  const int depth = 300;
#endif
  for (int i = 0; i < depth; ++i) deep /= "d";
  fs::create_directories(deep);
  testing::write_text(deep / "f", "x");
  testing::write_text(tree / "top", "y");
#ifndef _WIN32
  // A link to a folder outside goes as a link; what it points to stays.
  fs::create_directory_symlink(outside / "keep", tree / "link");
#endif
  // The call must report success, remove the whole tree including the link, and leave the
  // linked-to folder and its file as they were.
  EXPECT_TRUE(remove_folder_tree(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(testing::read_bytes(outside / "keep/file"), testing::bytes_of("kept"));
}

// Entry paths deeper than any system takes: a folder entry of 32,767
// components (a 64 KiB name) and a file 32,766 folders deep. Each ends with
// the system's error for a name too long, on a thread with the stack of the
// runtime's workers, without making a folder per component first.
std::vector<std::uint8_t> deep_archive(bool file) {
  std::string name;
  // Each component adds "d/", so the folder name is 32,767 × 2 = 65,534 characters. The file name
  // is 32,766 × 2 + 1 = 65,533.
  name.reserve(65'535);
  for (int i = 0; i < (file ? 32'766 : 32'767); ++i) name += "d/";
  if (file) name += "f";
  return make_zip({{"setup.exe", "MZ"}, {name, "deep"}});
}

std::string extract_on_a_worker_thread(const std::vector<std::uint8_t>& zip,
                                       const fs::path& folder) {
  std::string outcome;
  // The new thread has the default thread stack. The lambda's references stay valid because the
  // thread is joined before the function returns.
  std::thread worker([&] {
    FolderExtractionSink sink(folder);
    auto payload = extract_zip_payload(zip, sink);
    outcome = payload.ok() ? "extracted" : updater_error_text(payload.error());
  });
  worker.join();
  return outcome;
}

TEST(ZipExtraction, VeryDeepPathsFailAtOnce) {
  for (const bool file : {false, true}) {
    SCOPED_TRACE(file ? "file" : "folder");
    const auto zip = deep_archive(file);
    TempFolder folder;
    const std::string outcome = extract_on_a_worker_thread(zip, folder.path());
#ifdef _WIN32
    // On Windows the text must equal the updater's own error for ENAMETOOLONG. Elsewhere it is the
    // system text with code 36.
    EXPECT_EQ(outcome, updater_error_text(io_error_from_errno(ENAMETOOLONG)));
#else
    EXPECT_EQ(outcome, "File name too long (os error 36)");
#endif
    // Nothing of the deep entry was made.
    EXPECT_FALSE(fs::exists(folder.path() / "d"));
  }
}

#ifndef _WIN32
// The same in a process that has only a little more memory and CPU time
// than the extraction needs: making each parent anew for every prefix, or
// copying the parent path at every level, runs out of one of them.
[[noreturn]] void extract_deep_archives_with_little_room() {
  const auto folder_zip = deep_archive(false);
  const auto file_zip = deep_archive(true);
  const TempFolder folder;
  // Reads the process's current address-space size, in KiB, from the VmSize line.
  std::ifstream status("/proc/self/status");
  std::uint64_t kib = 0;
  for (std::string line; std::getline(status, line);) {
    if (std::sscanf(line.c_str(), "VmSize: %" SCNu64 " kB", &kib) == 1) break;
  }
  // Room for the worker thread's stack and some, far below what one parent
  // copy per level takes (about 1 GiB).
  rlimit memory{(kib << 10) + (96u << 20), RLIM_INFINITY};
  // A 20 s soft CPU limit. Running past it ends the process with a signal, which fails the
  // exit-code check.
  rlimit cpu{20, RLIM_INFINITY};
  // Exit code 3 marks limits that could not be set, so the test fails instead of passing without
  // them.
  if (setrlimit(RLIMIT_AS, &memory) != 0 || setrlimit(RLIMIT_CPU, &cpu) != 0) std::_Exit(3);
  // Both outcomes go to stderr, where EXPECT_EXIT matches them against its pattern.
  std::fprintf(stderr, "folder: %s\n", extract_on_a_worker_thread(folder_zip, folder.path()).c_str());
  std::fprintf(stderr, "file: %s\n", extract_on_a_worker_thread(file_zip, folder.path()).c_str());
  std::_Exit(0);
}

TEST(ZipExtraction, VeryDeepPathsTakeLittleMemoryAndTime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
  // EXPECT_EXIT runs the function in a child process, so the limits never reach the test runner.
  // The threadsafe style starts that child as a fresh run of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(extract_deep_archives_with_little_room(), ::testing::ExitedWithCode(0),
              "folder: File name too long \\(os error 36\\)\n"
              "file: File name too long \\(os error 36\\)");
}
#endif

// A folder name that is not Unicode text: an unpaired surrogate on Windows,
// a byte that is not UTF-8 elsewhere. As text it reads "not" U+FFFD "text".
fs::path not_text_folder() {
#ifdef _WIN32
  // 0xD800 is a lone surrogate, so the wide name cannot be turned into valid UTF-16 text.
  return fs::path(std::wstring(L"C:\\Users\\not\xD800text"));
#else
  return fs::path(std::string("/home/not\xFFtext"));
#endif
}
#ifdef _WIN32
// The expected text has the invalid part replaced by U+FFFD, written as its three UTF-8 bytes.
const std::string NOT_TEXT_FOLDER_TEXT = "C:\\Users\\not\xef\xbf\xbdtext";
#else
const std::string NOT_TEXT_FOLDER_TEXT = "/home/not\xef\xbf\xbdtext";
#endif

TEST(PathsThatAreNotText, AreGivenAsTextWithReplacementCharactersAndNeverThrow) {
  // The installer to start.
  WindowsInstaller installer;
  installer.path = not_text_folder() / "setup.exe";
  AvailableUpdate update;
  const auto request = installer_launch_request(update, installer);
  // The launch request's file is the installer path as text, with the replacement character in
  // place of the part that is not text.
  EXPECT_EQ(request.file, utf8::path_text(installer.path));
  EXPECT_TRUE(request.file.starts_with(NOT_TEXT_FOLDER_TEXT)) << request.file;

  // The error of a temporary folder with every name taken.
  auto full = make_update_temp_dir(not_text_folder(), "P", "1.0.0", [](const fs::path&) { return EEXIST; });
  // The fourth argument stands in for making a folder and returns an errno. Returning EEXIST every
  // time runs out of names. The resulting message shows the base folder as text with the
  // replacement character, and no exception is thrown.
  ASSERT_TRUE(full.has_error());
  EXPECT_EQ(updater_error_text(full.error()), "too many temporary files exist at path " + NOT_TEXT_FOLDER_TEXT);
}

TEST(PathsThatAreNotText, TheExtractFolderKeepsTheProgramFoldersOwnName) {
  UpdaterOptions options;
  options.product_name = "Corvelle";
  options.current_version = semver::parse_version("1.4.0").value();
  options.settings.endpoints.push_back(url::parse("https://updates.test/latest.json").value());
  options.settings.pubkey = "unused here";
  options.executable_path = not_text_folder() / "corvelle.exe";
  auto updater = build_updater(std::move(options));
  ASSERT_TRUE(updater.ok()) << updater_error_text(updater.error());
  // extract_folder is the executable's folder compared by its native form, so the unconvertible
  // name is kept as it was, not passed through text.
  EXPECT_EQ(updater.value().extract_folder.native(), not_text_folder().native());
}

TEST(TempDir, NameAndMode) {
  TempFolder base;
  auto dir = make_update_temp_dir(base.path(), "Corvelle", "1.5.0");
  ASSERT_TRUE(dir.ok()) << updater_error_text(dir.error());
  const std::string name = dir.value().filename().string();
  // The name is the product, the version, "updater-", then six letters or digits.
  ASSERT_EQ(name.size(), std::string("Corvelle-1.5.0-updater-").size() + 6);
  EXPECT_TRUE(name.starts_with("Corvelle-1.5.0-updater-"));
  for (char c : name.substr(name.size() - 6))
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
  EXPECT_EQ(dir.value().parent_path(), base.path());
#ifndef _WIN32
  // Windows folders have no mode bits: the user's temporary folder's access
  // rules apply to what is made in it.
  struct stat info {};
  ASSERT_EQ(stat(dir.value().c_str(), &info), 0);
  // The folder is made readable, writable and searchable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif
}

TEST(TempDir, TakenNamesAreSkippedOtherErrorsReturned) {
  TempFolder base;
  std::vector<fs::path> tried;
  // The first three names are taken, the fourth (after reseeding) is free.
  auto dir = make_update_temp_dir(base.path(), "P", "1.0.0", [&](const fs::path& path) {
    tried.push_back(path);
    return tried.size() <= 3 ? EEXIST : 0;
  });
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(tried.size(), 4u);
  EXPECT_EQ(dir.value(), tried.back());
  // All four paths tried were distinct, so no name was tried twice.
  EXPECT_EQ(std::set<fs::path>(tried.begin(), tried.end()).size(), 4u);

  auto denied =
      make_update_temp_dir(base.path(), "P", "1.0.0", [](const fs::path&) { return EACCES; });
  ASSERT_TRUE(denied.has_error());
  EXPECT_EQ(denied.error().kind, UpdateErrorKind::io);
  EXPECT_EQ(updater_error_text(denied.error()), "Permission denied (os error 13)");

  std::uint32_t attempts = 0;
  auto full = make_update_temp_dir(base.path(), "P", "1.0.0", [&](const fs::path&) {
    ++attempts;
    return EEXIST;
  });
  ASSERT_TRUE(full.has_error());
  // A base where every name is taken gets exactly 65,536 tries before the "too many temporary
  // files" error.
  EXPECT_EQ(attempts, 65'536u);
  EXPECT_EQ(updater_error_text(full.error()),
            "too many temporary files exist at path " + base.path().string());
}

TEST(TempDir, RelativeBaseIsTakenFromTheCurrentFolder) {
  TempFolder base;
  const fs::path before = fs::current_path();
  fs::current_path(base.path());
  // The callback makes the folder itself, parents included, so the relative base "rel" exists
  // after the first try.
  auto dir = make_update_temp_dir("rel", "P", "1.0.0", [](const fs::path& p) {
    return fs::create_directories(p) ? 0 : EEXIST;
  });
  // The current folder is restored before any ASSERT, because a failing ASSERT returns early and
  // would leave the process inside the temporary folder.
  fs::current_path(before);
  ASSERT_TRUE(dir.ok());
  // The relative base was resolved against the current folder at call time, so the result is
  // absolute and lies under base/rel.
  EXPECT_TRUE(dir.value().is_absolute());
  EXPECT_EQ(dir.value().parent_path(), base.path() / "rel");
}

TEST(InstallerFile, WrittenAndDeletedWithItsRecord) {
  TempFolder base;
  const auto bytes = testing::bytes_of("MZ installer bytes");
  fs::path folder, path;
  {
    auto written = write_installer_file(base.path(), "Corvelle", "2.0.0", bytes, ".exe");
    ASSERT_TRUE(written.ok()) << updater_error_text(written.error());
    path = written.value().path;
    folder = path.parent_path();
    // The file name is the product, the version, "-installer" and the given extension.
    EXPECT_EQ(path.filename(), "Corvelle-2.0.0-installer.exe");
    EXPECT_EQ(testing::read_bytes(path), bytes);
  }
  // Destroying the result at the end of the scope deletes the file, but not the folder made for
  // it.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_directory(folder));  // the folder stays

  auto released = write_installer_file(base.path(), "Corvelle", "2.0.0", bytes, ".msi");
  ASSERT_TRUE(released.ok());
  const fs::path kept = released.value().path;
  // After release(), destroying the result leaves the file in place.
  released.value().record.release();
  { auto dropped = std::move(released); }
  EXPECT_TRUE(fs::exists(kept));
}

TEST(InstallerFile, NeverOverwritesAnExistingFile) {
  TempFolder base;
  const fs::path path = base.path() / "existing";
  testing::write_text(path, "keep me");
  // write_new_file fails on an existing path with "File exists (os error 17)" and leaves the old
  // contents untouched.
  auto result = write_new_file(path, testing::bytes_of("new"));
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(updater_error_text(result.error()), "File exists (os error 17)");
  EXPECT_EQ(testing::read_bytes(path), testing::bytes_of("keep me"));
}

}  // namespace
}  // namespace corvelle::updater
