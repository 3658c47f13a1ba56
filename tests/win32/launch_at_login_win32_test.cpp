// Launch at login on the real per-user registry: the service's own query,
// enable and disable through the win32 layer, read back with the system's
// calls. A fresh profile has the Run key but no StartupApproved\Run key,
// which counts as approved.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/win32_platform.h"
#include "services/launch_at_login.h"
#include "win32_test_support.h"

namespace corvelle::platform::win32 {
namespace {

using services::LaunchAtLoginManager;
using testing::unique_name;

const std::wstring RUN = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring APPROVED = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::optional<std::pair<DWORD, std::vector<std::uint8_t>>> system_value(const std::wstring& key,
                                                                        const std::string& name) {
  std::vector<std::uint8_t> data(1024);
  DWORD size = static_cast<DWORD>(data.size());
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), wide(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                   data.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.resize(size);
  return std::make_pair(type, data);
}

class Win32LaunchAtLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = create_win32_platform(Win32PlatformSettings{});
    manager_.app_name = unique_name("Corvelle");
    manager_.app_path = "C:\\Program Files\\Corvelle\\corvelle.exe";
    manager_.platform = platform_.get();
    HKEY key = nullptr;
    approval_key_existed_ = RegOpenKeyExW(HKEY_CURRENT_USER, APPROVED.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (key != nullptr) RegCloseKey(key);
  }
  void TearDown() override {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN.c_str(), wide(manager_.app_name).c_str());
    RegDeleteKeyValueW(HKEY_CURRENT_USER, APPROVED.c_str(), wide(manager_.app_name).c_str());
    if (!approval_key_existed_) RegDeleteKeyW(HKEY_CURRENT_USER, APPROVED.c_str());
  }

  std::unique_ptr<Platform> platform_;
  LaunchAtLoginManager manager_;
  bool approval_key_existed_ = false;
};

TEST_F(Win32LaunchAtLogin, EnableQueryAndDisableAgainstTheRegistry) {
  auto before = services::query_launch_at_login(manager_);
  ASSERT_TRUE(before.ok()) << before.error().text();
  EXPECT_FALSE(before.value());

  ASSERT_TRUE(services::enable_launch_at_login(manager_).ok());
  auto run = system_value(RUN, manager_.app_name);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->first, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(run->second, reg_sz_data(manager_.app_path + " "));
  auto approval = system_value(APPROVED, manager_.app_name);
  // The approval is written only where its key exists.
  EXPECT_EQ(approval.has_value(), approval_key_existed_);
  auto enabled = services::query_launch_at_login(manager_);
  ASSERT_TRUE(enabled.ok());
  EXPECT_TRUE(enabled.value());

  // The settings page turns the entry off: 03 and a time stamp.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, APPROVED.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::uint8_t off[12] = {3, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x01};
  ASSERT_EQ(RegSetValueExW(key, wide(manager_.app_name).c_str(), 0, REG_BINARY, off, sizeof off), ERROR_SUCCESS);
  RegCloseKey(key);
  auto turned_off = services::query_launch_at_login(manager_);
  ASSERT_TRUE(turned_off.ok());
  EXPECT_FALSE(turned_off.value());
  // Enabling again approves it again.
  ASSERT_TRUE(services::enable_launch_at_login(manager_).ok());
  approval = system_value(APPROVED, manager_.app_name);
  ASSERT_TRUE(approval.has_value());
  EXPECT_EQ(approval->second, std::vector<std::uint8_t>(services::STARTUP_APPROVED_ENABLED.begin(),
                                                        services::STARTUP_APPROVED_ENABLED.end()));
  EXPECT_TRUE(services::query_launch_at_login(manager_).value());

  ASSERT_TRUE(services::disable_launch_at_login(manager_).ok());
  EXPECT_FALSE(system_value(RUN, manager_.app_name).has_value());
  EXPECT_TRUE(system_value(APPROVED, manager_.app_name).has_value());  // left as it is
  EXPECT_FALSE(services::query_launch_at_login(manager_).value());
  auto again = services::disable_launch_at_login(manager_);
  ASSERT_TRUE(again.has_error());
  EXPECT_EQ(again.error().code, OS_ERROR_FILE_NOT_FOUND);
}

TEST_F(Win32LaunchAtLogin, ARunValueLongerThanTheFirstReadBufferIsReadWhole) {
  // A path of 1,197 characters: 2,398 bytes of UTF-16 with the space and the
  // NUL, beyond the 2,048 bytes of the first read.
  manager_.app_path = "C:\\" + std::string(1180, 'p') + "\\corvelle.exe";
  ASSERT_TRUE(services::enable_launch_at_login(manager_).ok());
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, RUN.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExW(key, wide(manager_.app_name).c_str(), nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_GT(size, 2048u);
  auto enabled = services::query_launch_at_login(manager_);
  ASSERT_TRUE(enabled.ok()) << enabled.error().text();
  EXPECT_TRUE(enabled.value());
}

TEST(Win32LaunchAtLoginProgram, AProgramPathWithAnUnpairedSurrogateIsTakenWithAReplacementCharacter) {
  // A copy of this test program in a folder whose name is not valid UTF-16.
  auto platform = create_win32_platform(Win32PlatformSettings{});
  auto temp = platform->temp_folder();
  ASSERT_FALSE(temp.has_error());
  const std::wstring folder_name = wide(unique_name("cor")) + L"\xD800velle";
  const std::filesystem::path folder = temp.value() / folder_name;
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    // Windows names files in UTF-16 units, unpaired surrogates included;
    // wine keeps file names as UTF-8 on the Unix side and cannot.
    GTEST_SKIP() << "this system cannot make a folder whose name is not valid UTF-16 (error " << GetLastError()
                 << "); the conversion itself is tested in PathText and LaunchAtLoginService";
  }
  const std::filesystem::path program = folder / L"corvelle.exe";
  ASSERT_TRUE(CopyFileW(testing::self_path().c_str(), program.c_str(), TRUE)) << GetLastError();
  const std::filesystem::path out = temp.value() / (unique_name("autostart") + ".txt");

  SetEnvironmentVariableW(testing::CHILD_OUTPUT_VARIABLE, out.c_str());
  auto child = testing::start_child_program(program.native(), "autostart", L"");
  SetEnvironmentVariableW(testing::CHILD_OUTPUT_VARIABLE, nullptr);
  ASSERT_NE(child, nullptr) << GetLastError();
  EXPECT_EQ(child->wait(), 0);
  std::ifstream in(out, std::ios::binary);
  std::string line;
  std::getline(in, line);
  in.close();
  // The unpaired surrogate became U+FFFD; the rest of the path is kept.
  std::wstring expected = program.native();
  expected.replace(expected.find(L'\xD800'), 1, L"\xFFFD");
  EXPECT_EQ(line, narrow(expected));
  EXPECT_NE(line.find("\xef\xbf\xbdvelle\\corvelle.exe"), std::string::npos) << line;

  std::filesystem::remove(out);
  DeleteFileW(program.c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace corvelle::platform::win32
