// The few file calls the updater makes on its own files (the installer file,
// the extracted payload), on POSIX descriptors or the Windows C runtime's.
// Failures are errno values, as the update errors report them.
#pragma once

#include <cstddef>
#include <filesystem>

namespace corvelle::updater::native {

using PathChar = std::filesystem::path::value_type;

// The longest path, in path characters, that the system's file calls take
// (PATH_MAX with its NUL; on Windows MAX_PATH with its NUL: the updater's
// paths have no extended-length prefix, and what is made longer could not be
// listed and removed again). A longer one fails with ENAMETOOLONG before the
// system is asked.
#ifdef _WIN32
inline constexpr std::size_t MAX_PATH_CHARACTERS = 259;
#else
inline constexpr std::size_t MAX_PATH_CHARACTERS = 4'095;
#endif

// Creates one folder that only the user can use (mode 0700 on POSIX; on
// Windows the folder inherits the access rules of the user's temporary
// folder). 0, or the errno value.
[[nodiscard]] int make_private_directory(const std::filesystem::path& path);
// The same for a NUL-terminated native path.
[[nodiscard]] int make_private_directory(const PathChar* path);

// Whether `path` itself (a symbolic link or reparse point not followed) is a
// folder.
[[nodiscard]] bool is_plain_directory(const std::filesystem::path& path);
[[nodiscard]] bool is_plain_directory(const PathChar* path);

enum class Existing {
  fail,      // the file must not exist yet
  truncate,  // an existing file is emptied
};

// Opens `path` for writing (binary, not inherited by child processes, not
// through a symbolic link). The descriptor, or -1 with errno set.
[[nodiscard]] int open_for_writing(const std::filesystem::path& path, Existing existing);

// Writes some of `bytes`: the count written, or -1 with errno set.
[[nodiscard]] long write_some(int fd, const void* bytes, std::size_t size);

// 0, or -1 with errno set.
int close_file(int fd);
int remove_file(const std::filesystem::path& path);
// Removes an empty folder: 0, or -1 with errno set.
int remove_empty_directory(const std::filesystem::path& path);

}  // namespace corvelle::updater::native
