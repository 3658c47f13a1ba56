// The deep-link service: decides whether a command line carries a deep link
// of one of the configured schemes, keeps the last accepted link as its
// current list, and announces every accepted link with the application event
// "deep-link://new-url".
//
// A command line carries a link when it holds exactly two entries, the
// program path and one argument that is valid Unicode text, parses as a URL
// (WHATWG URL Standard) and has one of the configured schemes (compared as
// the parser stores it, in lower case). An argument of the process's own
// command line that the platform could convert to text only with loss (an
// unpaired surrogate on Windows, bytes that are not UTF-8 elsewhere) is not
// valid Unicode text, though its converted text would parse; texts handed
// over as strings must be valid UTF-8. The link then replaces the current
// list with a one-element list, and the event is emitted with the payload
// ["<serialised URL>"] (a compact JSON array) while the list's lock is held:
// the listeners run inside the emission and must not read the current list.
//
// The service's set-up runs this once with the process's own command line,
// before any listener exists, so a start-up link stays in the current list
// for the setup hook to read; a second launch's arguments reach it through
// the second-instance hook. What the shell does with a link (its page on the
// application host, the listener, the hand-over hook) is in shell/deep_links.h.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_context.h"
#include "framework/error.h"
#include "framework/ipc.h"
#include "framework/service.h"
#include "platform/system.h"

namespace corvelle::services {

using framework::ParsedUrl;

// The registered name of the deep-link service (also its settings key).
inline constexpr std::string_view DEEP_LINK_SERVICE_NAME = "deep-link";
// The application event of new deep links.
inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";

// The service's settings: {"desktop": {"schemes": ["corvelle"]}}.
struct DeepLinkSettings {
  std::vector<std::string> schemes;
  friend bool operator==(const DeepLinkSettings&, const DeepLinkSettings&) = default;
};

// Reads the settings object; an error names what is wrong with it.
[[nodiscard]] Result<DeepLinkSettings, std::string> read_deep_link_settings(
    const nlohmann::json& value);

// The service's state in the application state map.
class DeepLinkState {
 public:
  explicit DeepLinkState(std::optional<DeepLinkSettings> settings);

  const std::optional<DeepLinkSettings>& settings() const { return settings_; }

  // A copy of the current list, read under its lock; none until a link came.
  [[nodiscard]] std::optional<std::vector<ParsedUrl>> current_deep_links() const;

  // See the top of this file.
  void take_deep_link_argument(const framework::AppContext& app,
                               const std::vector<std::string>& args);
  // The same for the process's own command line as the platform gives it.
  void take_deep_link_argument(const framework::AppContext& app,
                               const std::vector<platform::CommandLineArgument>& command_line);

 private:
  struct Current {
    mutable std::mutex mutex;
    std::optional<std::vector<ParsedUrl>> links;
  };
  std::optional<DeepLinkSettings> settings_;
  // Held by pointer so that the state can be moved into the state map.
  std::unique_ptr<Current> current_;
};

// The payload of the event: the serialised URLs as a JSON array without
// white space.
[[nodiscard]] std::string deep_link_event_payload(const std::vector<ParsedUrl>& urls);

// Reads a payload of the event: one strict JSON array (JSON white space
// around it and its elements, nothing after it) whose elements are strings
// that each parse as a URL. Any failure gives none: the whole event is
// dropped.
[[nodiscard]] std::optional<std::vector<ParsedUrl>> read_deep_link_payload(
    std::string_view payload);

// Emits "deep-link://new-url" with `urls`; every listener runs before it
// returns.
[[nodiscard]] framework::FrameworkResult<void> emit_deep_link_event(
    const framework::AppContext& app, const std::vector<ParsedUrl>& urls);

// The deep-link state; a missing one is the fatal error
// "state() called before manage() for corvelle::services::DeepLinkState".
DeepLinkState& deep_link_state(const framework::AppContext& app);
// The state, or null when the service was not set up.
DeepLinkState* find_deep_link_state(const framework::AppContext& app);

// take_deep_link_argument on the application's deep-link state (fatal when
// the service was never set up).
void take_deep_link_argument(const framework::AppContext& app,
                             const std::vector<std::string>& args);
void take_deep_link_argument(const framework::AppContext& app,
                             const std::vector<platform::CommandLineArgument>& command_line);

// The "deep-link" service: its set-up reads the settings (none: no scheme is
// taken; unreadable settings fail the build), registers DeepLinkState and
// takes the process's own command line.
class DeepLinkService final : public framework::Service {
 public:
  framework::FrameworkResult<void> setup(const framework::AppContext& app,
                                         const nlohmann::json* settings) override;
};

}  // namespace corvelle::services
