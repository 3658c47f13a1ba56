// The per-user registry: keys under HKEY_CURRENT_USER opened with
// RegOpenKeyExW (never created), typed values through RegQueryValueExW,
// RegSetValueExW and RegDeleteValueW.
#include "platform/win32/win32_internal.h"

namespace corvelle::platform::win32 {

namespace {

constexpr std::size_t FIRST_READ_BUFFER_SIZE = 2048;

class Win32RegistryKey final : public RegistryKey {
 public:
  explicit Win32RegistryKey(HKEY key) : key_(key) {}
  ~Win32RegistryKey() override { RegCloseKey(key_); }
  Win32RegistryKey(const Win32RegistryKey&) = delete;
  Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

 protected:
  OsResult<RegistryValue> query_value_impl(std::string_view name) const override {
    std::wstring wide_name = wide(name);
    // A first buffer of 2,048 bytes, then the size the system reports, for
    // as long as the value does not fit (it can grow between two calls).
    std::vector<std::uint8_t> data(FIRST_READ_BUFFER_SIZE);
    for (;;) {
      DWORD type = REG_NONE;
      DWORD size = static_cast<DWORD>(data.size());
      LSTATUS status = RegQueryValueExW(key_, wide_name.c_str(), nullptr, &type, data.data(), &size);
      if (status == ERROR_MORE_DATA) {
        // A reported size that is no larger would ask again for ever: grow.
        data.resize(size > data.size() ? size : data.size() * 2);
        continue;
      }
      if (status != ERROR_SUCCESS) return make_error(win32_error(static_cast<DWORD>(status)));
      data.resize(size);
      return RegistryValue{static_cast<RegistryValueType>(type), std::move(data)};
    }
  }

  OsResult<void> set_value_impl(std::string_view name, const RegistryValue& value) override {
    std::wstring wide_name = wide(name);
    if (value.data.size() > 0xFFFFFFFFu) return make_error(win32_error(ERROR_INVALID_PARAMETER));
    LSTATUS status = RegSetValueExW(key_, wide_name.c_str(), 0, static_cast<DWORD>(value.type),
                                    value.data.empty() ? nullptr : value.data.data(),
                                    static_cast<DWORD>(value.data.size()));
    if (status != ERROR_SUCCESS) return make_error(win32_error(static_cast<DWORD>(status)));
    return Ok{};
  }

  OsResult<void> delete_value_impl(std::string_view name) override {
    std::wstring wide_name = wide(name);
    LSTATUS status = RegDeleteValueW(key_, wide_name.c_str());
    if (status != ERROR_SUCCESS) return make_error(win32_error(static_cast<DWORD>(status)));
    return Ok{};
  }

 private:
  HKEY key_;
};

}  // namespace

OsResult<std::unique_ptr<RegistryKey>> open_registry_key(std::string_view path, RegistryAccess access) {
  std::wstring wide_path = wide(path);
  HKEY key = nullptr;
  LSTATUS status =
      RegOpenKeyExW(HKEY_CURRENT_USER, wide_path.c_str(), 0, static_cast<REGSAM>(access), &key);
  if (status != ERROR_SUCCESS) return make_error(win32_error(static_cast<DWORD>(status)));
  return std::unique_ptr<RegistryKey>(std::make_unique<Win32RegistryKey>(key));
}

}  // namespace corvelle::platform::win32
