// The gtk layer's per-user registry: a file (registry_file.h) in the user's
// configuration folder, read afresh by every operation and replaced
// atomically by every change, with the failures of the Windows registry:
// opening a missing key fails with ERROR_FILE_NOT_FOUND (2), reading a missing
// value too, a query through a key opened only to set values (and a change
// through one opened only to read) with ERROR_ACCESS_DENIED (5), an operation
// on a key that was deleted after it was opened with ERROR_KEY_DELETED (1018),
// and an unreadable file with ERROR_BADDB (1009), which the store never
// overwrites (so is anything but a regular file at the path, a named pipe
// among them: the file is opened without blocking, platform/state_file.h).
//
// Keys are never created by the shell's operations (opened, never created,
// as the shell's registry code does); create_key and delete_key exist for
// setting up a profile (and tests).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/gtk/registry_file.h"
#include "platform/system.h"

namespace corvelle::platform::gtk {

inline constexpr std::uint32_t OS_ERROR_BADDB = 1009;
inline constexpr std::uint32_t OS_ERROR_KEY_DELETED = 1018;

class RegistryFileStore : public std::enable_shared_from_this<RegistryFileStore> {
 public:
  // `file` is created on the first change, with its folder (mode 0700).
  explicit RegistryFileStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  // RegOpenKeyExW under HKEY_CURRENT_USER.
  OsResult<std::unique_ptr<RegistryKey>> open_key(std::string_view path, RegistryAccess access);

  OsResult<void> create_key(std::string_view path);
  OsResult<void> delete_key(std::string_view path);

  // The whole contents, as the operations see them.
  OsResult<RegistryFileData> read() const;

  // Used by the keys.
  OsResult<bool> key_exists(std::string_view path) const;
  OsResult<RegistryValue> query_value(std::string_view key, std::string_view name) const;
  OsResult<void> set_value(std::string_view key, std::string_view name, const RegistryValue& value);
  OsResult<void> delete_value(std::string_view key, std::string_view name);

 private:
  // Runs `change` on the current contents under the store's lock and writes
  // the result when it succeeds.
  template <class Change>
  OsResult<void> modify(Change&& change);

  std::filesystem::path file_;
  mutable std::mutex mutex_;  // within the process; a lock file across processes
};

}  // namespace corvelle::platform::gtk
