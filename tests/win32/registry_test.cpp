// The per-user registry as launch at login uses it: the Run key's REG_SZ
// command values, the StartupApproved\Run key's REG_BINARY entries (missing
// in a fresh profile), and the errors the service tells apart.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/win32_platform.h"
#include "win32_test_support.h"

namespace corvelle::platform::win32 {
namespace {

using testing::unique_name;

constexpr char RUN_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class Win32Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = create_win32_platform(Win32PlatformSettings{});
    // A key of this test alone, made with the system's own call (the layer
    // never creates keys).
    key_path_ = "Software\\CorvelleTests\\" + unique_name("registry");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide(key_path_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, wide(key_path_).c_str()); }

  std::unique_ptr<Platform> platform_;
  std::string key_path_;
};

TEST_F(Win32Registry, ARunValueIsStoredAsUtf16WithItsNulAndReadBackExactly) {
  auto key = platform_->open_registry_key(RUN_KEY, RegistryAccess::set_value);
  ASSERT_FALSE(key.has_error()) << key.error().text();
  std::string name = unique_name("Corvelle Desktop");
  std::string command = "\"C:\\Program Files\\Corvelle D\xc3\xa9sktop\\corvelle.exe\" --autostart";
  ASSERT_FALSE(key.value()->set_value(name, RegistryValue{RegistryValueType::sz, reg_sz_data(command)}).has_error());

  // What the system stored, read with its own call.
  wchar_t stored[512];
  DWORD size = sizeof stored;
  DWORD type = 0;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, wide(RUN_KEY).c_str(), wide(name).c_str(), RRF_RT_ANY, &type,
                         stored, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, (wide(command).size() + 1) * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(stored), wide(command));

  auto reader = platform_->open_registry_key(RUN_KEY, RegistryAccess::read);
  ASSERT_FALSE(reader.has_error());
  auto value = reader.value()->query_value(name);
  ASSERT_FALSE(value.has_error());
  EXPECT_EQ(value.value().type, RegistryValueType::sz);
  EXPECT_EQ(value.value().data, reg_sz_data(command));
  EXPECT_EQ(text_from_reg_sz_data(value.value().data), command);

  ASSERT_FALSE(key.value()->delete_value(name).has_error());
  auto gone = reader.value()->query_value(name);
  ASSERT_TRUE(gone.has_error());
  EXPECT_EQ(gone.error().code, OS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(gone.error().text(), "The system cannot find the file specified. (os error 2)");
}

TEST_F(Win32Registry, BinaryAndLargeValuesKeepTheirTypeAndEveryByte) {
  auto key = platform_->open_registry_key(key_path_, RegistryAccess::set_value);
  ASSERT_FALSE(key.has_error());
  // A StartupApproved entry: 12 bytes, the first 02 (enabled) or 03 (disabled).
  RegistryValue approved{RegistryValueType::binary, {3, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}};
  ASSERT_FALSE(key.value()->set_value("approved", approved).has_error());
  // Around the first read buffer's 2,048 bytes and far beyond it: a value
  // that does not fit is read again with the size the system reports.
  auto filled = [](std::size_t size) {
    RegistryValue value{RegistryValueType::binary, std::vector<std::uint8_t>(size)};
    for (std::size_t i = 0; i < size; ++i) value.data[i] = static_cast<std::uint8_t>(i * 7 + size);
    return value;
  };
  const RegistryValue just_fits = filled(2048);
  const RegistryValue one_more = filled(2049);
  const RegistryValue large = filled(70000);
  ASSERT_FALSE(key.value()->set_value("fits", just_fits).has_error());
  ASSERT_FALSE(key.value()->set_value("one more", one_more).has_error());
  ASSERT_FALSE(key.value()->set_value("large", large).has_error());
  // A Run command longer than the first buffer keeps its text whole.
  const std::string long_command = "C:\\" + std::string(1500, 'x') + "\\corvelle.exe ";
  const RegistryValue long_text{RegistryValueType::sz, reg_sz_data(long_command)};
  ASSERT_GT(long_text.data.size(), 2048u);
  ASSERT_FALSE(key.value()->set_value("long text", long_text).has_error());
  RegistryValue number{RegistryValueType::dword, reg_dword_data(0x01020304)};
  ASSERT_FALSE(key.value()->set_value("\xc3\xa9t\xc3\xa9", number).has_error());
  RegistryValue empty{RegistryValueType::binary, {}};
  ASSERT_FALSE(key.value()->set_value("empty", empty).has_error());

  auto reader = platform_->open_registry_key(key_path_, RegistryAccess::read);
  ASSERT_FALSE(reader.has_error());
  for (const auto& [name, expected] : std::vector<std::pair<std::string, RegistryValue>>{
           {"approved", approved},
           {"fits", just_fits},
           {"one more", one_more},
           {"large", large},
           {"long text", long_text},
           {"\xc3\xa9t\xc3\xa9", number},
           {"empty", empty}}) {
    auto value = reader.value()->query_value(name);
    ASSERT_FALSE(value.has_error()) << name;
    EXPECT_EQ(value.value(), expected) << name;
  }
  EXPECT_EQ(text_from_reg_sz_data(reader.value()->query_value("long text").value().data), long_command);
  // Value names compare without case.
  auto upper = reader.value()->query_value("APPROVED");
  ASSERT_FALSE(upper.has_error());
  EXPECT_EQ(upper.value(), approved);
}

TEST_F(Win32Registry, MissingKeysAndValuesAndMissingRightsAreTheSystemsErrors) {
  // A key that does not exist is not created by opening it.
  auto missing = platform_->open_registry_key(key_path_ + "\\StartupApproved\\Run", RegistryAccess::read);
  ASSERT_TRUE(missing.has_error());
  EXPECT_EQ(missing.error().code, OS_ERROR_FILE_NOT_FOUND);
  HKEY probe = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, wide(key_path_ + "\\StartupApproved").c_str(), 0, KEY_READ, &probe),
            ERROR_FILE_NOT_FOUND);

  auto reader = platform_->open_registry_key(key_path_, RegistryAccess::read);
  ASSERT_FALSE(reader.has_error());
  auto no_value = reader.value()->query_value("absent");
  ASSERT_TRUE(no_value.has_error());
  EXPECT_EQ(no_value.error().code, OS_ERROR_FILE_NOT_FOUND);
  // Read access only: writing and deleting are refused.
  auto write = reader.value()->set_value("x", RegistryValue{RegistryValueType::sz, reg_sz_data("y")});
  ASSERT_TRUE(write.has_error());
  EXPECT_EQ(write.error().code, OS_ERROR_ACCESS_DENIED);
  EXPECT_EQ(write.error().text(), "Access is denied. (os error 5)");

  auto writer = platform_->open_registry_key(key_path_, RegistryAccess::set_value);
  ASSERT_FALSE(writer.has_error());
  auto delete_missing = writer.value()->delete_value("absent");
  ASSERT_TRUE(delete_missing.has_error());
  EXPECT_EQ(delete_missing.error().code, OS_ERROR_FILE_NOT_FOUND);
  // Set-value access only: reading is refused.
  auto read_denied = writer.value()->query_value("absent");
  ASSERT_TRUE(read_denied.has_error());
  EXPECT_EQ(read_denied.error().code, OS_ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace corvelle::platform::win32
