/*
 * Wraps the updater's few file operations over the Windows C runtime's wide-character calls or
 * over POSIX calls, chosen at compile time by _WIN32. Each function returns the raw call's result,
 * or an errno value for make_private_directory. The std::filesystem::path overloads at the end
 * pass the native string to the platform version, so callers never branch on the platform.
 */
#include "updater/native_file.h"

#include <cerrno>
#include <climits>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvelle::updater::native {

#ifdef _WIN32

// _wmkdir takes no mode argument, so the new folder's access comes from the system's defaults;
// errno is read only when the call failed.
int make_private_directory(const PathChar* path) { return ::_wmkdir(path) == 0 ? 0 : errno; }

bool is_plain_directory(const PathChar* path) {
  // A junction or symbolic link to a folder carries FILE_ATTRIBUTE_REPARSE_POINT, so it is not
  // reported as a plain directory; a missing path gives INVALID_FILE_ATTRIBUTES and false.
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

int open_for_writing(const std::filesystem::path& path, Existing existing) {
  // An existing name, a link included, fails _O_EXCL; a link that is
  // truncated would be followed, so a reparse point is refused first.
  if (existing == Existing::truncate) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A missing file also gives INVALID_FILE_ATTRIBUTES and passes this check, so _wopen below
    // creates it.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // The refusal is reported as ELOOP, the errno that POSIX open gives when O_NOFOLLOW meets a
      // link.
      errno = ELOOP;
      return -1;
    }
  }
  const int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT |
                    (existing == Existing::fail ? _O_EXCL : _O_TRUNC);
  return ::_wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
}

long write_some(int fd, const void* bytes, std::size_t size) {
  // _write takes an unsigned count and returns an int, so one call writes at most INT_MAX bytes;
  // callers loop on the count actually written.
  const unsigned count = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
  return ::_write(fd, bytes, count);
}

int close_file(int fd) { return ::_close(fd); }

int remove_file(const std::filesystem::path& path) { return ::_wunlink(path.c_str()); }

int remove_empty_directory(const std::filesystem::path& path) { return ::_wrmdir(path.c_str()); }

#else

int make_private_directory(const PathChar* path) { return ::mkdir(path, 0700) == 0 ? 0 : errno; }

bool is_plain_directory(const PathChar* path) {
  struct stat info {};
  // lstat does not follow a final symbolic link, so a link to a folder is a link here, not a
  // directory.
  return ::lstat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int open_for_writing(const std::filesystem::path& path, Existing existing) {
  // O_NOFOLLOW fails the open when the last component is a symbolic link, in both modes; O_EXCL
  // with O_CREAT also fails on any existing name.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC |
                    (existing == Existing::fail ? O_EXCL : O_TRUNC);
  return ::open(path.c_str(), flags, 0600);
}

long write_some(int fd, const void* bytes, std::size_t size) { return ::write(fd, bytes, size); }

int close_file(int fd) { return ::close(fd); }

int remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()); }

int remove_empty_directory(const std::filesystem::path& path) { return ::rmdir(path.c_str()); }

#endif

int make_private_directory(const std::filesystem::path& path) {
  return make_private_directory(path.c_str());
}

bool is_plain_directory(const std::filesystem::path& path) { return is_plain_directory(path.c_str()); }

}  // namespace corvelle::updater::native
