// Reading the small files the shell keeps its own state in (the window-state
// file, the gtk layer's registry stand-in) so that nothing found at their
// paths can hold the shell up: the file is opened without blocking, and read
// only when it is a regular file (links followed). A named pipe (whose open
// or read would wait for a writer), a folder, a device or a socket is
// refused, and callers treat it as a file they cannot read, which they also
// leave alone: is_other_than_regular_file() tells a writer not to replace it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/result.h"

namespace corvelle::platform {

enum class StateFileFailure {
  not_found,    // nothing at the path (or its folder is missing)
  not_regular,  // something other than a regular file stands there
  unreadable,   // it could not be opened or read
};

struct StateFileError {
  StateFileFailure kind = StateFileFailure::unreadable;
  int error_number = 0;  // the errno of the failing call (unreadable, not_found)
};

// The whole file at `path`, read through a buffer of `buffer_size` bytes.
[[nodiscard]] Result<std::string, StateFileError> read_state_file(
    const std::filesystem::path& path, std::size_t buffer_size = 8 * 1024);

// Whether something other than a regular file (a folder, a named pipe, a
// device, a socket) stands at `path`; links are followed, and nothing at all
// (or a dangling link) is not.
[[nodiscard]] bool is_other_than_regular_file(const std::filesystem::path& path);

}  // namespace corvelle::platform
