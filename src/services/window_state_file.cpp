/*
 * Turns window-state maps into the file's JSON text and back, and reads and replaces that file on
 * disk. read_window_state_file gets raw text from the platform reader, hands it to
 * parse_window_state_file, which checks each record with read_record, and maps every failure to a
 * WindowStateFileError kind. replace_file_atomically, in a Windows and a POSIX form, writes text
 * from serialize_window_state_file through a flushed temporary file renamed over the target.
 */
#include "services/window_state_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include "platform/state_file.h"
#include "support/utf8.h"

namespace corvelle::services {

namespace {

// The size of the reader's buffer.
constexpr std::size_t READ_BUFFER_SIZE = 8 * 1024;

// Keys other than the ten are never looked up, so extra keys in a record are skipped.
Result<SavedWindowRecord, json::Error> read_record(const json::Value& value) {
  auto object = json::Object::from(value, "a window state");
  if (object.has_error()) return make_error(std::move(object).error());
  const json::Object& o = object.value();
  SavedWindowRecord record;

  // Each required member in the file's key order; the first fault wins.
  auto take = [&o]<class T>(std::string_view key, T& out) -> Result<void, json::Error> {
    auto member = o.required<T>(key);
    if (member.has_error()) return make_error(std::move(member).error());
    out = member.value();
    return Ok{};
  };
  // A braced list evaluates its elements left to right, so all ten lookups run before the loop.
  // Fields may be filled even after an earlier key failed, but the loop returns the first failing
  // key's error and the record is dropped.
  for (auto step : {
           take("width", record.width),
           take("height", record.height),
           take("x", record.x),
           take("y", record.y),
           take("prev_x", record.prev_x),
           take("prev_y", record.prev_y),
           take("maximized", record.maximized),
           take("visible", record.visible),
           take("decorated", record.decorated),
           take("fullscreen", record.fullscreen),
       }) {
    if (step.has_error()) return make_error(std::move(step).error());
  }
  return record;
}

// A label as a JSON string. Labels read from a file are valid UTF-8; a label
// that is not gets U+FFFD for its faulty bytes rather than a broken file.
std::string quoted(const std::string& text) {
  // Indent -1 gives compact output, so a label becomes a single quoted, escaped JSON string on one
  // line.
  return json::Value(text).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

const char* boolean(bool value) { return value ? "true" : "false"; }

// Messages read like "cannot read <path>: <system text>", where strerror turns the errno the
// caller kept into the system's wording.
WindowStateFileError io_error(const std::string& what, const std::filesystem::path& path,
                              int error_number) {
  return WindowStateFileError{WindowStateFileError::Kind::io,
                              what + " " + utf8::path_text(path) + ": " + std::strerror(error_number)};
}

WindowStateFileError not_regular_error(const std::filesystem::path& path) {
  return WindowStateFileError{WindowStateFileError::Kind::not_regular,
                              utf8::path_text(path) + " is not a regular file"};
}

}  // namespace

Result<WindowStateMap, json::Error> parse_window_state_file(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (parsed.has_error()) return make_error(std::move(parsed).error());
  auto top = json::Object::from(parsed.value(), "a map of window labels to window states");
  if (top.has_error()) return make_error(std::move(top).error());
  WindowStateMap states;
  // Strict parsing allows no name twice, so emplace never meets a duplicate label. The map sorts
  // by label, so a later save writes labels in sorted order, whatever order the file had.
  for (const auto& [label, value] : top.value().members()) {
    auto record = read_record(value);
    if (record.has_error()) return make_error(std::move(record).error());
    states.emplace(label, record.value());
  }
  return states;
}

std::string serialize_window_state_file(const WindowStateMap& states) {
  if (states.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [label, r] : states) {
    // The separator goes before every record but the first. For labels a and b the text is "{\n",
    // a's block, ",\n", b's block, "\n}".
    if (!first) out += ",\n";
    first = false;
    out += "  " + quoted(label) + ": {\n";
    out += "    \"width\": " + std::to_string(r.width) + ",\n";
    out += "    \"height\": " + std::to_string(r.height) + ",\n";
    out += "    \"x\": " + std::to_string(r.x) + ",\n";
    out += "    \"y\": " + std::to_string(r.y) + ",\n";
    out += "    \"prev_x\": " + std::to_string(r.prev_x) + ",\n";
    out += "    \"prev_y\": " + std::to_string(r.prev_y) + ",\n";
    out += std::string("    \"maximized\": ") + boolean(r.maximized) + ",\n";
    out += std::string("    \"visible\": ") + boolean(r.visible) + ",\n";
    out += std::string("    \"decorated\": ") + boolean(r.decorated) + ",\n";
    out += std::string("    \"fullscreen\": ") + boolean(r.fullscreen) + "\n";
    out += "  }";
  }
  out += "\n}";
  return out;
}

Result<WindowStateMap, WindowStateFileError> read_window_state_file(
    const std::filesystem::path& path) {
  // Only the unreadable failure falls through to the io error, which carries the errno the
  // platform reader reported.
  auto text = platform::read_state_file(path, READ_BUFFER_SIZE);
  if (text.has_error()) {
    switch (text.error().kind) {
      case platform::StateFileFailure::not_found:
        return make_error(WindowStateFileError{WindowStateFileError::Kind::not_found,
                                               "no file " + utf8::path_text(path)});
      case platform::StateFileFailure::not_regular:
        return make_error(not_regular_error(path));
      case platform::StateFileFailure::unreadable:
        break;
    }
    return make_error(io_error("cannot read", path, text.error().error_number));
  }
  auto states = parse_window_state_file(text.value());
  if (states.has_error()) {
    return make_error(WindowStateFileError{WindowStateFileError::Kind::rejected,
                                           utf8::path_text(path) + ": " + states.error().message});
  }
  return std::move(states).value();
}

#if defined(_WIN32)

Result<void, WindowStateFileError> replace_file_atomically(const std::filesystem::path& path,
                                                           std::string_view text) {
  // A folder, pipe or device at the path is refused before any temporary file is made.
  if (platform::is_other_than_regular_file(path)) return make_error(not_regular_error(path));
  std::random_device random;
  std::filesystem::path temporary = path;
  // The temporary is named after the target, for example state.json.12345.tmp, so that it sits in
  // the same folder.
  temporary += "." + std::to_string(random()) + ".tmp";
  // The new text reaches the disk (_commit flushes the system's buffers)
  // before the rename, so that a crash right after it cannot leave an empty
  // or partial file in place of the old one.
  int fd = -1;
  // _SH_DENYRW keeps other opens out while the file is written, and _O_NOINHERIT keeps the handle
  // out of child processes.
  if (::_wsopen_s(&fd, temporary.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _SH_DENYRW, _S_IREAD | _S_IWRITE) != 0) {
    return make_error(io_error("cannot create a file beside", path, errno));
  }
  // errno is saved first because _close and remove may change it.
  auto fail = [&](const std::string& what) {
    int saved = errno;
    if (fd >= 0) ::_close(fd);
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return make_error(io_error(what, temporary, saved));
  };
  std::size_t written = 0;
  while (written < text.size()) {
    // _write takes an unsigned int count and returns an int, so each call writes at most 1 GiB; a
    // 3 GiB text takes three calls.
    const std::size_t chunk = std::min<std::size_t>(text.size() - written, 1u << 30);
    const int n = ::_write(fd, text.data() + written, static_cast<unsigned int>(chunk));
    if (n <= 0) return fail("cannot write");
    written += static_cast<std::size_t>(n);
  }
  if (::_commit(fd) != 0) return fail("cannot flush");
  // fd is cleared before closing so that fail, run after a failed _close, does not close the
  // handle again.
  const int closing = fd;
  fd = -1;
  if (::_close(closing) != 0) return fail("cannot close");
  std::error_code renamed;
  // On failure the temporary is removed and the old file stays as it was.
  std::filesystem::rename(temporary, path, renamed);
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return make_error(
        WindowStateFileError{WindowStateFileError::Kind::io,
                             "cannot replace " + utf8::path_text(path) + ": " + renamed.message()});
  }
  return Ok{};
}

#else

Result<void, WindowStateFileError> replace_file_atomically(const std::filesystem::path& path,
                                                           std::string_view text) {
  if (platform::is_other_than_regular_file(path)) return make_error(not_regular_error(path));
  // A new file beside the old one: the rename below stays within one file
  // system, so that readers see either the old text or the whole new text.
  std::string temporary = path.string() + ".XXXXXX";
  // mkostemp replaces the six X characters with a unique suffix and creates the file exclusively.
  // O_CLOEXEC keeps it out of programs the process executes.
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return make_error(io_error("cannot create a file beside", path, errno));
  auto fail = [&](const std::string& what) {
    int saved = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return make_error(io_error(what, temporary, saved));
  };
  std::size_t written = 0;
  while (written < text.size()) {
    // write may store fewer bytes than asked, so the loop advances by n. A call cut short by a
    // signal (EINTR) is retried.
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write");
    }
    written += static_cast<std::size_t>(n);
  }
  // The text reaches the disk before the rename, so a crash cannot leave a short file under the
  // target's name.
  if (::fsync(fd) != 0) return fail("cannot flush");
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return fail("cannot close");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot rename");
  // Make the rename itself durable; a failure here changes nothing of what a
  // reader sees, so it is not reported.
  std::filesystem::path folder = path.parent_path();
  // A bare file name has an empty parent, so the current folder is synced instead.
  if (folder.empty()) folder = ".";
  int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    (void)::fsync(folder_fd);
    ::close(folder_fd);
  }
  return Ok{};
}

#endif

}  // namespace corvelle::services
