// Single instance: one shell per user at a time. A second launch hands its
// working directory and command line to the running shell and ends.
//
// Both processes derive three names from the bundle identifier:
//
//   named mutex                      "{identifier}-sim"
//   class of the message window      "{identifier}-sic"
//   title of the message window      "{identifier}-siw"
//
// The first launch creates the mutex (owning it) and a message window; a
// later launch finds the mutex taken, looks for the window and, when there is
// one, sends it a copy-data message (dwData 1542) whose bytes are the UTF-8
// text "{cwd}|{arg0}|{arg1}|..." followed by one NUL. Nothing is escaped: an
// argument holding "|" arrives as several arguments. The send returns only
// once the running shell has handled the message; the second process then
// runs the framework's clean-up and ends with exit code 0, before any window,
// tray icon or task of its own exists. A launch that finds the mutex but no
// window (the first shell is still starting) runs on as a shell of its own.
//
// The receiving side reads the bytes up to the first NUL (or their end),
// replaces every ill-formed UTF-8 sequence with U+FFFD and splits at every
// "|": the first piece is the working directory, the rest are the arguments.
// Another dwData is answered with 1 and ignored.
//
// An argument that the second launch's system gave only with loss (an
// unpaired surrogate on Windows, bytes that are not UTF-8 elsewhere) is sent
// with a byte FF, which is never UTF-8, for each U+FFFD of its text: the
// receiver reads the same text, and knows the argument as one converted with
// loss, which the deep-link service refuses as it does at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_context.h"
#include "framework/service.h"
#include "platform/platform.h"

namespace corvelle::services {

// The registered name of the single-instance service.
inline constexpr std::string_view SINGLE_INSTANCE_SERVICE_NAME = "single-instance";

// dwData of the hand-over message.
inline constexpr std::uint64_t SECOND_INSTANCE_DATA_ID = 1542;
// What the message window answers to every copy-data message.
inline constexpr std::intptr_t COPY_DATA_ANSWER = 1;
// The separator of the hand-over text.
inline constexpr char SECOND_INSTANCE_SEPARATOR = '|';

struct SingleInstanceNames {
  std::string mutex;         // "{}-sim"
  std::string window_class;  // "{}-sic"
  std::string window_title;  // "{}-siw"
  friend bool operator==(const SingleInstanceNames&, const SingleInstanceNames&) = default;
};

[[nodiscard]] SingleInstanceNames single_instance_names(std::string_view bundle_identifier);

// What the running shell receives from a second launch.
struct SecondInstanceInfo {
  // The second launch's arguments, its program path first.
  std::vector<std::string> args;
  // Its working directory ("" when it could not be told).
  std::string cwd;
  // The indexes into `args` of the arguments that arrived as ill-formed
  // UTF-8 (their text holds U+FFFD in its place).
  std::vector<std::size_t> lossy_args = {};
  friend bool operator==(const SecondInstanceInfo&, const SecondInstanceInfo&) = default;

  // `args` with how each became text, as the platform gives a command line.
  [[nodiscard]] std::vector<platform::CommandLineArgument> command_line() const;
};

// Called in the running shell, on the event-loop thread, once per hand-over.
using SecondInstanceHook =
    std::function<void(const framework::AppContext& app, SecondInstanceInfo info)>;

// The copy-data message a second launch sends.
struct SecondInstanceMessage {
  std::uint64_t data_id = SECOND_INSTANCE_DATA_ID;
  // The UTF-8 text with its final NUL; cbData is its size.
  std::vector<std::uint8_t> bytes;
};

// The message for a working directory (none, or text that is not valid
// UTF-8: sent as "") and the arguments (each made valid UTF-8, ill-formed
// sequences becoming U+FFFD).
[[nodiscard]] SecondInstanceMessage encode_second_instance_message(
    const std::optional<std::string>& cwd, const std::vector<std::string>& args);
// The same for a command line as the platform gives it: an argument
// converted with loss is sent with FF for each U+FFFD (see above).
[[nodiscard]] SecondInstanceMessage encode_second_instance_message(
    const std::optional<std::string>& cwd, const std::vector<platform::CommandLineArgument>& command_line);

// What the message window makes of a copy-data message: none for another
// dwData; otherwise the pieces of the text before the first NUL.
[[nodiscard]] std::optional<SecondInstanceInfo> decode_second_instance_message(
    std::uint64_t data_id, std::span<const std::uint8_t> bytes);

// The message window's handling of one copy-data message: the hook runs for a
// hand-over; the answer is always COPY_DATA_ANSWER.
std::intptr_t handle_copy_data(const framework::AppContext& app, const SecondInstanceHook& hook,
                               std::uint64_t data_id, std::span<const std::uint8_t> bytes);

// Application state of the first instance: the mutex it owns and its message
// window. Both are released by the exit event.
struct SingleInstanceMutex {
  std::unique_ptr<platform::NamedMutex> handle;
};
struct SingleInstanceWindow {
  std::unique_ptr<platform::MessageWindow> handle;
};

// How this process came out of the service's set-up.
enum class InstanceRole {
  // It holds the mutex and the message window.
  first,
  // The mutex was taken but no message window was found: it runs on without
  // a window of its own, and the hook is never called.
  independent,
};

// The "single-instance" service. Its set-up (during build_app, on the thread
// that later runs the event loop) either makes this process the first
// instance, hands over and ends the process, or leaves it independent; its
// exit work releases the mutex and destroys the message window.
class SingleInstanceService final : public framework::Service {
 public:
  explicit SingleInstanceService(SecondInstanceHook hook) : hook_(std::move(hook)) {}

  framework::FrameworkResult<void> setup(const framework::AppContext& app,
                                         const nlohmann::json* settings) override;
  void on_run_event(const framework::AppContext& app, const framework::RunEvent& event) override;

  // After set-up: how this process runs.
  [[nodiscard]] std::optional<InstanceRole> role() const { return role_; }

 private:
  SecondInstanceHook hook_;
  std::optional<InstanceRole> role_;
  // An independent shell keeps the mutex handle it got until it ends, outside
  // the application state.
  std::unique_ptr<platform::NamedMutex> unregistered_mutex_;
};

// The bytes up to the first NUL as text, ill-formed UTF-8 replaced.
[[nodiscard]] std::string second_instance_text(std::span<const std::uint8_t> bytes);

}  // namespace corvelle::services
