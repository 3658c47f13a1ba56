// Launching with the open verb (ShellExecuteW), the known and temporary
// folders, and the process's own facts (program path, working directory,
// command line as text, Windows version, UI language).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/win32_platform.h"
#include "win32_test_support.h"

namespace corvelle::platform::win32 {
namespace {

using testing::unique_name;

// Returns an empty string when the variable is missing (length 0) or does not fit. When the buffer
// is too small, GetEnvironmentVariableW returns the size it needs, including the NUL. For a
// 1,500-character value it returns 1,501, which is not below 1024.
std::string environment(const wchar_t* name) {
  wchar_t buffer[1024];
  DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
  return length > 0 && length < 1024 ? narrow(std::wstring(buffer, length)) : std::string();
}

// A file that does not exist yet reads as no lines, which lets the launch test poll for it.
std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// This test program is started again through the open verb. The child's role comes from an
// environment variable, and it writes the arguments it received to the file named by the first
// parameter.
TEST(Win32Launch, TheOpenVerbStartsAProgramWithItsParametersAsText) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  auto temp = platform->temp_folder();
  ASSERT_FALSE(temp.has_error());
  std::filesystem::path out = temp.value() / (unique_name("launch") + ".txt");
  ShellExecuteRequest request;
  request.verb = "open";
  request.file = narrow(testing::self_path());
  // A quoted path, a quoted phrase with a space, and two non-ASCII UTF-8 words. The quoted phrase
  // must arrive as one argument.
  request.parameters = "\"" + narrow(out.wstring()) + "\" \"two words\" caf\xc3\xa9 \xe2\x9c\x93";
  request.show_command = SW_SHOWNORMAL_COMMAND;
  // The started program inherits the role from this environment.
  SetEnvironmentVariableW(testing::CHILD_ROLE_VARIABLE, L"args");
  auto launched = platform->shell_execute(request);
  SetEnvironmentVariableW(testing::CHILD_ROLE_VARIABLE, nullptr);
  ASSERT_FALSE(launched.has_error()) << launched.error().text();
  // It does not wait for the program: wait for its file here.
  std::vector<std::string> lines;
  // Polls every 20 ms, up to 1,500 times (about 30 seconds), until the child has written five
  // lines. lines[0] is not checked.
  for (int i = 0; i < 1500 && lines.size() < 5; ++i) {
    Sleep(20);
    lines = read_lines(out);
  }
  ASSERT_EQ(lines.size(), 5u);
  // The quotes around the path and the phrase are gone on the child's side.
  EXPECT_EQ(lines[1], narrow(out.wstring()));
  EXPECT_EQ(lines[2], "two words");
  EXPECT_EQ(lines[3], "caf\xc3\xa9");
  EXPECT_EQ(lines[4], "\xe2\x9c\x93");
  std::filesystem::remove(out);
}

// A missing file in an existing folder gives error 2; a missing folder in the path gives
// path-not-found instead.
TEST(Win32Launch, AMissingFileOrFolderIsTheSystemsNotFoundError) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  auto temp = platform->temp_folder();
  ASSERT_FALSE(temp.has_error());
  ShellExecuteRequest request;
  request.file = narrow((temp.value() / (unique_name("missing") + ".exe")).wstring());
  auto launched = platform->shell_execute(request);
  ASSERT_TRUE(launched.has_error());
  EXPECT_EQ(launched.error().code, OS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(launched.error().text(), "The system cannot find the file specified. (os error 2)");

  request.file = "C:\\no such folder\\" + unique_name("missing") + ".exe";
  launched = platform->shell_execute(request);
  ASSERT_TRUE(launched.has_error());
  EXPECT_EQ(launched.error().code, OS_ERROR_PATH_NOT_FOUND);
}

TEST(Win32Folders, KnownFoldersAreTheUsersApplicationDataFolders) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  auto roaming = platform->known_folder(KnownFolder::roaming_app_data);
  auto local = platform->known_folder(KnownFolder::local_app_data);
  ASSERT_FALSE(roaming.has_error()) << roaming.error().text();
  ASSERT_FALSE(local.has_error()) << local.error().text();
  // Each known folder must equal the matching environment variable, read and converted to UTF-8.
  EXPECT_EQ(narrow(roaming.value().wstring()), environment(L"APPDATA"));
  EXPECT_EQ(narrow(local.value().wstring()), environment(L"LOCALAPPDATA"));
  EXPECT_NE(roaming.value(), local.value());
  EXPECT_TRUE(std::filesystem::is_directory(roaming.value()));
  EXPECT_TRUE(roaming.value().is_absolute());
}

// Where kernel32 exports GetTempPath2W, the layer's folder may differ from GetTempPathW's, so the
// equality is checked only without it. The other checks apply in both cases.
TEST(Win32Folders, TheTemporaryFolderFallsBackToGetTempPathWithoutItsSeparator) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  auto temp = platform->temp_folder();
  ASSERT_FALSE(temp.has_error()) << temp.error().text();
  bool has_temp_path_2 = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W") != nullptr;
  wchar_t buffer[MAX_PATH + 2];
  // GetTempPathW returns the length without the NUL, and the path ends in a backslash, which the
  // layer drops.
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  ASSERT_GT(length, 0u);
  std::wstring expected(buffer, length);
  ASSERT_EQ(expected.back(), L'\\');
  expected.pop_back();
  if (!has_temp_path_2) {
    EXPECT_EQ(temp.value().wstring(), expected);
  }
  EXPECT_NE(temp.value().wstring().back(), L'\\');
  EXPECT_TRUE(std::filesystem::is_directory(temp.value()));
}

TEST(Win32Folders, ARelativeTemporaryFolderIsTakenRelativeToTheCurrentOne) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  // Skipped where GetTempPath2W exists, because that call does not read TMP for every account.
  if (GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W") != nullptr) {
    GTEST_SKIP() << "GetTempPath2W does not read TMP for every account";
  }
  wchar_t saved_tmp[1024];
  DWORD saved_length = GetEnvironmentVariableW(L"TMP", saved_tmp, 1024);
  auto base = platform->temp_folder();
  ASSERT_FALSE(base.has_error());
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  // The current directory becomes the real temporary folder, so the relative TMP "relative-temp"
  // must resolve to base / "relative-temp".
  ASSERT_TRUE(SetCurrentDirectoryW(base.value().c_str()));
  SetEnvironmentVariableW(L"TMP", L"relative-temp");
  auto temp = platform->temp_folder();
  // TMP is restored, or removed if it was unset (saved_length 0). The directory is restored before
  // any assertion can return from the test.
  SetEnvironmentVariableW(L"TMP", saved_length > 0 ? saved_tmp : nullptr);
  SetCurrentDirectoryW(previous);
  ASSERT_FALSE(temp.has_error()) << temp.error().text();
  EXPECT_TRUE(temp.value().is_absolute());
  EXPECT_EQ(temp.value(), base.value() / "relative-temp");
}

TEST(Win32Process, ProgramPathWorkingDirectoryAndVersion) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  auto exe = platform->current_executable_path();
  ASSERT_FALSE(exe.has_error());
  EXPECT_EQ(exe.value().wstring(), testing::self_path());
  EXPECT_EQ(exe.value().filename(), "test_win32.exe");

  // A working directory with non-ASCII text in it comes back as UTF-8.
  auto temp = platform->temp_folder();
  ASSERT_FALSE(temp.has_error());
  std::filesystem::path dir = temp.value() / wide(unique_name("d\xc3\xa9p\xc3\xb4t"));
  std::filesystem::create_directories(dir);
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.c_str()));
  auto cwd = platform->current_directory();
  // The directory is restored before the assertions, so a failure does not leave the process
  // inside the test folder.
  SetCurrentDirectoryW(previous);
  ASSERT_FALSE(cwd.has_error());
  EXPECT_EQ(cwd.value(), narrow(dir.wstring()));
  std::filesystem::remove(dir);

  // The command line from the system: the program path first.
  auto args = platform->command_line_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("test_win32"), std::string::npos);
  // Given arguments are kept as they are.
  auto given = create_win32_platform(Win32PlatformSettings{std::vector<std::string>{"a.exe", "x|y"}});
  EXPECT_EQ(given->command_line_arguments(), (std::vector<std::string>{"a.exe", "x|y"}));

  OsVersion version = platform->os_version();
  EXPECT_GE(version.major, 6u);
  EXPECT_GT(version.build, 0u);

  // A locale name such as "en-US" (wine names one from the locale it was
  // started in), without the terminating NUL.
  auto language = platform->user_default_ui_language();
  ASSERT_TRUE(language.has_value());
  // The pattern is two or three lowercase letters, then hyphen-separated alphanumeric parts.
  // "en-US" matches, and a trailing NUL would fail the whole-string match.
  EXPECT_TRUE(std::regex_match(*language, std::regex("[a-z]{2,3}(-[A-Za-z0-9]+)*"))) << *language;
}

// Without the web view loader, there is no runtime version and creating a web view fails, though
// the plain window is still made. Toasts are reported as unavailable.
TEST(Win32WebView, WithoutTheLoaderThereIsNoRuntimeAndNoWebView) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  EXPECT_EQ(platform->web_view_runtime_version(), std::nullopt);
  EXPECT_EQ(platform->custom_protocol_url_form(), CustomProtocolUrlForm::http_localhost_subdomain);
  auto window = platform->create_window(WindowOptions{}, nullptr);
  ASSERT_FALSE(window.has_error());
  auto view = platform->create_web_view(*window.value(), WebViewOptions{}, WebViewHandlers{});
  ASSERT_TRUE(view.has_error());
  // rfind(..., 0) == 0 checks that the message starts with the loader prefix, whatever reason
  // follows it.
  EXPECT_EQ(view.error().message.rfind("the web view loader could not be loaded: ", 0), 0u) << view.error().message;
  auto toast = platform->show_toast("Corvelle", "<toast><visual><binding template=\"ToastGeneric\"/></visual></toast>");
  ASSERT_TRUE(toast.has_error());
  EXPECT_EQ(toast.error().message, "toast error: toast notifications are not available in this Windows build");
}

}  // namespace
}  // namespace corvelle::platform::win32
