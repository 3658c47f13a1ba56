/*
 * Implements the file handshake of control_files.h. Each command and each answer is written to a
 * .part file and then renamed into place, and both sides poll with a deadline for the next
 * numbered file. Command n is answered in done-n. The sender's counter and the server's loop
 * counter both start at 1, so the two sides share nothing but the folder.
 */
#include "test_support/control_files.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

namespace corvelle::test_support {
namespace {

namespace fs = std::filesystem;

// How often a wait looks for its file, so a wait can run past its limit by about this much.
constexpr auto POLL = std::chrono::milliseconds(10);

fs::path command_file(const fs::path& folder, int n) {
  return folder / ("cmd-" + std::to_string(n));
}
fs::path answer_file(const fs::path& folder, int n) {
  return folder / ("done-" + std::to_string(n));
}

// Waits until `path` exists; false when the time is up first.
bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    // The deadline is checked only after a failed look, so a file that is already there counts
    // even with a zero limit.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(POLL);
  }
  return true;
}

}  // namespace

void write_file_atomically(const fs::path& path, std::string_view text) {
  fs::path temporary = path;
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  // The reader looks only for `path`, which appears through this rename once the text is written
  // and the block above has closed the stream.
  fs::rename(temporary, path);
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ControlSender::ControlSender(fs::path folder) : folder_(std::move(folder)) {
  std::error_code ignored;
  // Old cmd-N and done-N files would be taken as this run's files, so the folder is emptied first;
  // a folder that is missing is no error here.
  fs::remove_all(folder_, ignored);
  fs::create_directories(folder_);
}

std::optional<std::string> ControlSender::send(std::string_view command,
                                               std::chrono::milliseconds limit) {
  // Counts from 1, the first number the server waits for.
  ++sent_;
  write_file_atomically(command_file(folder_, sent_), command);
  const fs::path answer = answer_file(folder_, sent_);
  if (!wait_for_file(answer, limit)) return std::nullopt;
  return read_whole_file(answer);
}

bool serve_control_commands(const fs::path& folder,
                            const std::function<ControlAnswer(const std::string& command)>& answer,
                            std::chrono::milliseconds idle_limit) {
  for (int n = 1;; ++n) {
    const fs::path command = command_file(folder, n);
    if (!wait_for_file(command, idle_limit)) return false;
    // A command that cannot be read reaches the callback as an empty string.
    const ControlAnswer reply = answer(read_whole_file(command).value_or(""));
    write_file_atomically(answer_file(folder, n), reply.text);
    if (reply.then == ControlAnswer::Then::stop) return true;
  }
}

}  // namespace corvelle::test_support
