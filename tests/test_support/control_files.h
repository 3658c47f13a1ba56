// A test and a program it starts as a child process talk through files in a
// control folder: the test writes numbered commands (cmd-1, cmd-2, ...), the
// program carries each out and answers it in done-N. Every file is written
// whole (to a ".part" file, then renamed), so that neither side reads half of
// one, and every wait has a limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvelle::test_support {

// Writes `text` to `path` so that a reader sees all of it or nothing.
void write_file_atomically(const std::filesystem::path& path, std::string_view text);
// The whole file, or none when it cannot be read.
[[nodiscard]] std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// The test's side.
class ControlSender {
 public:
  // Makes `folder` afresh (what was in it goes).
  explicit ControlSender(std::filesystem::path folder);

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  // Sends `command` and waits for its answer; none when none came in time.
  std::optional<std::string> send(std::string_view command, std::chrono::milliseconds limit);

 private:
  std::filesystem::path folder_;
  int sent_ = 0;
};

// The program's side: an answer, and whether it was the last one.
struct ControlAnswer {
  std::string text;
  enum class Then { next, stop } then = Then::next;
};

// Answers the commands in `folder` in their order until an answer says stop
// (true) or no command came within `idle_limit` (false).
bool serve_control_commands(const std::filesystem::path& folder,
                            const std::function<ControlAnswer(const std::string& command)>& answer,
                            std::chrono::milliseconds idle_limit);

}  // namespace corvelle::test_support
