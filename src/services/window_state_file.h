// The window-state file: what the window-state service remembers of each
// window from one run to the next, and its JSON form.
//
// The file is one JSON object whose keys are window labels; each value is a
// record with exactly these ten keys, written in this order:
//
//   "width", "height"    unsigned 32-bit  inner size, physical pixels
//   "x", "y"             signed 32-bit    outer top-left corner, physical pixels
//   "prev_x", "prev_y"   signed 32-bit    "x" and "y" before the latest move
//                                         (used instead when maximised)
//   "maximized", "visible", "decorated", "fullscreen"   booleans
//
// Reading is strict: the text must be exactly one JSON value (any JSON white
// space around it) with no member name twice in any object; every record must
// hold all ten keys with values of their types and ranges (integers written
// without fraction or exponent). Other keys of a record are skipped. Any fault
// rejects the whole file.
//
// Writing gives the usual pretty-printed layout with a two-space indent, the
// keys of each record in the order above, "{}" for an empty map and no line
// break after the final brace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace corvelle::services {

struct SavedWindowRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const SavedWindowRecord&, const SavedWindowRecord&) = default;
};

// The record that stands for "nothing saved": zero geometry, visible and
// decorated, neither maximised nor full screen.
inline constexpr SavedWindowRecord DEFAULT_WINDOW_RECORD{};

// Window label -> record, in label order.
using WindowStateMap = std::map<std::string, SavedWindowRecord>;

// Reads the text of a window-state file.
[[nodiscard]] Result<WindowStateMap, json::Error> parse_window_state_file(std::string_view text);

// The text of a window-state file for `states`.
[[nodiscard]] std::string serialize_window_state_file(const WindowStateMap& states);

// Why a file could not be read or written.
struct WindowStateFileError {
  enum class Kind {
    not_found,    // no file (or its folder) at the path
    io,           // the file could not be opened, read, written or replaced
    rejected,     // the text is not a window-state file
    not_regular,  // a folder, named pipe, device or socket stands at the path:
                  // it is neither read nor replaced
  };
  Kind kind = Kind::io;
  std::string message;
};

// Reads and parses the file at `path` (through an 8 KiB buffer), opened
// without blocking; anything but a regular file is not read.
[[nodiscard]] Result<WindowStateMap, WindowStateFileError> read_window_state_file(
    const std::filesystem::path& path);

// Replaces the file at `path` with `text` atomically: the text goes to a new
// file beside it, which is flushed to the disk and then renamed over the old
// one. A failure at any step leaves the old file (or none) as it was and
// removes the new one. The folder must exist. Anything but a regular file at
// `path` is left as it is (not_regular).
[[nodiscard]] Result<void, WindowStateFileError> replace_file_atomically(
    const std::filesystem::path& path, std::string_view text);

}  // namespace corvelle::services
