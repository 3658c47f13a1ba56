// Launch at login: the shell starts by itself when the user logs in.
//
// The setting is two per-user registry values named after the application:
//
//   HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run
//       <app_name>  REG_SZ      "<app_path> <args joined by spaces>" (unquoted;
//                               with no arguments the path and one space)
//   HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run
//       <app_name>  REG_BINARY  02 00 00 00 00 00 00 00 00 00 00 00
//
// The system's startup settings page writes the approval value (first byte 03
// and a time stamp in the last 8 bytes when the user turned the entry off).
// Keys are opened, never created: a missing Run key makes every operation
// fail at its first step.
//
// Launch at login is enabled when the Run value exists with a text type
// (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ; its data is not compared with the
// path) and is approved: no approval key, no approval value, a value shorter
// than 8 bytes, or one whose last 8 bytes are all zero.
//
// Errors are the operating system's, shown as "{message} (os error {code})".
// Everything runs synchronously on the calling thread and caches nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_context.h"
#include "framework/service.h"
#include "platform/platform.h"
#include "support/result.h"

namespace corvelle::services {

inline constexpr std::string_view RUN_KEY_PATH = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view STARTUP_APPROVED_KEY_PATH =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// The approval value that marks the entry as on.
inline constexpr std::array<std::uint8_t, 12> STARTUP_APPROVED_ENABLED = {0x02, 0, 0, 0, 0, 0,
                                                                          0,    0, 0, 0, 0, 0};
// The registered name of the launch-at-login service.
inline constexpr std::string_view AUTOSTART_SERVICE_NAME = "autostart";

using LaunchAtLoginError = platform::OsError;

// The launch-at-login service's state, made once by its set-up.
struct LaunchAtLoginManager {
  // The name of both registry values (the product name unless overridden).
  std::string app_name;
  // The full path of the running program, as valid UTF-8.
  std::string app_path;
  // Extra launch arguments (none in this shell).
  std::vector<std::string> args;
  // The platform whose registry holds the values; it outlives the manager
  // (both belong to the application's shared state).
  platform::Platform* platform = nullptr;
};

// The text of the Run value: "{app_path} {args joined by single spaces}".
[[nodiscard]] std::string launch_command_text(const LaunchAtLoginManager& manager);

[[nodiscard]] Result<bool, LaunchAtLoginError> query_launch_at_login(const LaunchAtLoginManager& manager);
[[nodiscard]] Result<void, LaunchAtLoginError> enable_launch_at_login(const LaunchAtLoginManager& manager);
// Deletes the Run value (a missing one is an error); the approval value is
// left as it is.
[[nodiscard]] Result<void, LaunchAtLoginError> disable_launch_at_login(const LaunchAtLoginManager& manager);

// What the program gives the service.
struct LaunchAtLoginOptions {
  std::vector<std::string> args;
  // The registry values' name; none: the product name.
  std::optional<std::string> app_name;
};

// The "autostart" service: its set-up takes the program's path and registers
// the LaunchAtLoginManager in the application state. Set-up fails when the
// program's path cannot be determined.
class LaunchAtLoginService final : public framework::Service {
 public:
  explicit LaunchAtLoginService(LaunchAtLoginOptions options = {}) : options_(std::move(options)) {}

  framework::FrameworkResult<void> setup(const framework::AppContext& app,
                                         const nlohmann::json* settings) override;

 private:
  LaunchAtLoginOptions options_;
};

// The manager of the application state; a missing one is the fatal error
// "state() called before manage() for corvelle::services::LaunchAtLoginManager".
LaunchAtLoginManager& autostart_state(const framework::AppContext& app);
// The manager, or null when the service was not set up.
LaunchAtLoginManager* find_autostart_state(const framework::AppContext& app);

}  // namespace corvelle::services
