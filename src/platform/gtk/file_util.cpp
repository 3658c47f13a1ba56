/*
 * Maps errno values onto the Windows error codes the layer reports, and offers POSIX file helpers.
 * These create directory chains for the owner only, replace a file's contents through a temporary
 * file and a rename, and hold an exclusive flock for a FileLock's lifetime. Failures come back as
 * OsError values, mostly mapped from errno.
 */
#include "platform/gtk/file_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

namespace corvelle::platform::gtk {

std::uint32_t windows_code_from_errno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return OS_ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return OS_ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return OS_ERROR_ACCESS_DENIED;
    case EBADF: return OS_ERROR_INVALID_HANDLE;
    case EEXIST: return OS_ERROR_ALREADY_EXISTS;
    case EINVAL: return OS_ERROR_INVALID_PARAMETER;
    case ETIMEDOUT: return OS_ERROR_WSA_TIMED_OUT;
    case ECONNREFUSED: return OS_ERROR_WSA_CONNECTION_REFUSED;
    case EHOSTUNREACH:
    case ENETUNREACH: return OS_ERROR_WSA_HOST_UNREACHABLE;
    case ENOSPC: return 112;   // ERROR_DISK_FULL
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    default: return 1117;  // ERROR_IO_DEVICE
  }
}

OsError os_error_from_errno(int err) { return os_error(windows_code_from_errno(err)); }

OsResult<void> create_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return make_error(os_error(OS_ERROR_PATH_NOT_FOUND));
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (current == current.root_path()) continue;
    // Each missing component is created with mode 0700. An existing one (EEXIST) is accepted only
    // if stat shows a directory, and keeps its own mode.
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return make_error(os_error_from_errno(errno));
    struct stat st {};
    if (::stat(current.c_str(), &st) != 0) return make_error(os_error_from_errno(errno));
    if (!S_ISDIR(st.st_mode)) return make_error(os_error(OS_ERROR_PATH_NOT_FOUND));
  }
  return Ok{};
}

OsResult<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
  std::random_device random;
  // The pid and a random number keep temporary names apart across processes and calls. O_EXCL
  // makes any collision fail instead of writing into another file.
  std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
  std::filesystem::path temp = path;
  temp += suffix;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(os_error_from_errno(errno));
  std::size_t written = 0;
  while (written < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0) {
      // An interrupted write is retried without counting any bytes.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return make_error(os_error_from_errno(err));
    }
    written += static_cast<std::size_t>(n);
  }
  // The data is synced before the rename, so the name never points at a file whose contents are
  // not yet on disk. On failure the temporary file is removed and path is left untouched.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return make_error(os_error_from_errno(err));
  }
  // rename replaces path in one step, so readers see either the old file or the new one, never a
  // partial write.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return make_error(os_error_from_errno(err));
  }
  // Make the rename itself durable.
  int dir_fd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure to open or sync the directory is ignored, because the new contents are already in
  // place.
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return Ok{};
}

OsResult<FileLock> FileLock::acquire(const std::filesystem::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(os_error_from_errno(errno));
  // flock blocks until the exclusive lock is held, retrying when a signal interrupts the wait.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return make_error(os_error_from_errno(err));
  }
  return FileLock(fd);
}

// The current descriptor is closed first, releasing its lock. other is left at -1, so its
// destructor closes nothing.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

}  // namespace corvelle::platform::gtk
