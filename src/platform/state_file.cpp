#include "platform/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#endif

namespace corvelle::platform {

namespace {

// A failed open: missing, something that is no file (a socket cannot be
// opened at all; on Windows neither can a folder), or another failure.
StateFileError open_failure(const std::filesystem::path& path, int error_number) {
  if (error_number == ENOENT || error_number == ENOTDIR) {
    return StateFileError{StateFileFailure::not_found, error_number};
  }
  if (is_other_than_regular_file(path)) return StateFileError{StateFileFailure::not_regular, error_number};
  return StateFileError{StateFileFailure::unreadable, error_number};
}

}  // namespace

bool is_other_than_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) return false;  // nothing there, or nothing that can be asked about
  return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

#if defined(_WIN32)

Result<std::string, StateFileError> read_state_file(const std::filesystem::path& path,
                                                    std::size_t buffer_size) {
  int fd = -1;
  if (::_wsopen_s(&fd, path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0) != 0) {
    return make_error(open_failure(path, errno));
  }
  struct _stat64 info {};
  if (::_fstat64(fd, &info) != 0) {
    const int error_number = errno;
    ::_close(fd);
    return make_error(StateFileError{StateFileFailure::unreadable, error_number});
  }
  if ((info.st_mode & _S_IFMT) != _S_IFREG) {
    ::_close(fd);
    return make_error(StateFileError{StateFileFailure::not_regular, 0});
  }
  std::string text;
  std::vector<char> buffer(buffer_size == 0 ? 1 : buffer_size);
  for (;;) {
    const int n = ::_read(fd, buffer.data(), static_cast<unsigned int>(buffer.size()));
    if (n < 0) {
      const int error_number = errno;
      ::_close(fd);
      return make_error(StateFileError{StateFileFailure::unreadable, error_number});
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::_close(fd);
  return text;
}

#else

Result<std::string, StateFileError> read_state_file(const std::filesystem::path& path,
                                                    std::size_t buffer_size) {
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a
  // writer. O_NOCTTY: a terminal device never becomes the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return make_error(open_failure(path, errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error_number = errno;
    ::close(fd);
    return make_error(StateFileError{StateFileFailure::unreadable, error_number});
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return make_error(StateFileError{StateFileFailure::not_regular, 0});
  }
  // A regular file's reads block only for the disk; without the flag no file
  // system may answer them with EAGAIN.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string text;
  std::vector<char> buffer(buffer_size == 0 ? 1 : buffer_size);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error_number = errno;
      ::close(fd);
      return make_error(StateFileError{StateFileFailure::unreadable, error_number});
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

#endif

}  // namespace corvelle::platform
