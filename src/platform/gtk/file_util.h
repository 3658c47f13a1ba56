// Small POSIX file helpers of the gtk layer: owner-only folders, atomic
// replacement of a file, and errno -> Windows system
// error codes (the codes every layer reports).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace corvelle::platform::gtk {

// The Windows system error code closest to an errno value (ENOENT -> 2,
// EACCES/EPERM -> 5, ...); 0 for errno 0.
std::uint32_t windows_code_from_errno(int err);

// OsError with the Windows code for `err` and its message.
OsError os_error_from_errno(int err);

// Creates `dir` and its missing parents; the folders it creates get mode 0700.
// An existing folder is left as it is.
OsResult<void> create_private_directories(const std::filesystem::path& dir);

// Replaces `path` by `contents`: writes a temporary file in the same folder
// with mode 0600, flushes it to disk and renames it over `path`, so a reader
// sees the old file or the new one, never a part.
OsResult<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents);

// An exclusive advisory lock (flock) on a lock file, held while the object
// lives. Blocks until the lock is granted.
class FileLock {
 public:
  static OsResult<FileLock> acquire(const std::filesystem::path& lock_path);
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace corvelle::platform::gtk
