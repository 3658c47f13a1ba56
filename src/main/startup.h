// The start-up sequence: the application builder with the seven services in
// their fixed order and the three hooks, the built-in configuration built on
// a thread of its own with an 8 MiB stack, the application build and the
// event loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/built_in_context.h"
#include "framework/app.h"
#include "framework/menu.h"
#include "framework/window.h"
#include "platform/platform.h"
#include "support/result.h"

namespace corvelle::startup {

// The services, by registered name, in the order of registration.
inline constexpr std::array<std::string_view, 7> SERVICE_ORDER = {
    "single-instance", "window-state", "autostart", "deep-link",
    "notification",    "dialog",       "updater",
};

// The service objects, one per registered name. A null service keeps its
// name and place in the list and takes part in nothing (the framework skips
// it): that is what a service not built into this program is.
struct ShellServices {
  std::shared_ptr<framework::Service> single_instance;
  std::shared_ptr<framework::Service> window_state;
  std::shared_ptr<framework::Service> autostart;
  std::shared_ptr<framework::Service> deep_link;
  std::shared_ptr<framework::Service> notification;
  std::shared_ptr<framework::Service> dialog;
  std::shared_ptr<framework::Service> updater;
};

// Registers the seven services in SERVICE_ORDER.
void register_services(framework::AppBuilder& builder, const ShellServices& services);

// The program's three application hooks.
struct ShellHooks {
  framework::SetupHook setup;
  framework::WindowEventHook window_event;
  framework::MenuCommandHook menu_command;
};

// Installs the setup hook, then appends the window-event hook, then the
// menu-command hook (empty hooks are left out).
void install_hooks(framework::AppBuilder& builder, ShellHooks hooks);

// The configuration thread.
inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;
inline constexpr std::string_view CONTEXT_THREAD_NAME = "build-context";

// The body of the configuration thread: build_context with `assets`.
[[nodiscard]] Result<BuiltInContext, std::string> context_thread_body(AssetSource assets);

struct ContextThreadError {
  enum class Kind {
    // The thread could not be created; `message` is the OS error's debug text.
    spawn,
    // The body failed; `message` says why.
    body,
  };
  Kind kind = Kind::body;
  std::string message;
};

using ContextBody = std::function<Result<BuiltInContext, std::string>(AssetSource)>;

// Runs `body` with `assets` on a new thread of `platform`'s with an 8 MiB
// stack reservation and waits for it.
[[nodiscard]] Result<BuiltInContext, ContextThreadError> run_context_thread(
    platform::Platform& platform, AssetSource assets,
    const ContextBody& body = context_thread_body);

// The texts start-up ends the process with when the configuration thread
// fails (the first through fatal_error, the second as one line on standard
// error).
[[nodiscard]] std::string context_thread_failure_text(const ContextThreadError& error);

// The "Os { code: .., message: \"..\" }" debug form of an OS error.
[[nodiscard]] std::string os_error_debug_text(const platform::OsError& error);

// The run-loop callback of the program: it does nothing with any event.
void run_loop_callback(const framework::AppContext& app, const framework::RunEvent& event);

// Steps 2 to 8 of start-up on the calling (main) thread: builder, services,
// hooks, configuration thread, application build, event loop. Never returns:
// the process ends with the exit code asked of the event loop, or with 101 on
// a start-up failure.
// `context_body` is what the configuration thread runs (tests replace it).
[[noreturn]] void run_shell(ShellServices services, ShellHooks hooks,
                            std::shared_ptr<platform::Platform> platform,
                            const ContextBody& context_body = context_thread_body);

}  // namespace corvelle::startup
