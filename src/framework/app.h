// The application builder, build_app and the run loop.
//
//   AppBuilder builder = AppBuilder::with_defaults();
//   builder.register_plugin("single-instance", std::make_shared<SingleInstance>(...));
//   ...                                          // services in their fixed order
//   builder.set_setup_hook(setup_app);
//   builder.add_window_event_hook(hide_on_close);
//   builder.add_menu_command_hook(handle_menu_command);
//   auto app = build_app(std::move(builder), std::move(context), std::move(platform));
//   if (app.has_error()) fatal_error("error while building Corvelle: " + app.error().debug_text());
//   app.value().run(run_loop_callback);           // never returns
//
// build_app sets the services up in registration order and makes no window.
// The run loop's handler then does, on the event-loop thread:
//   first ready event: create the configured windows that ask for automatic
//     creation; prepare the asset source; run the setup hook once (an error is
//     fatal: "Failed to setup app: error encountered during setup hook: {}");
//     then every service sees the event, then the run-loop callback;
//   exit event: every service sees it (its exit work), then the callback, then
//     release_resources_before_exit; then the loop ends and run() ends the
//     process with the requested exit code.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_context.h"
#include "framework/error.h"
#include "framework/ipc.h"
#include "framework/menu.h"
#include "framework/service.h"
#include "framework/window.h"
#include "platform/platform.h"

namespace corvelle::framework {

// Called once on the first ready event, with the application being set up.
using SetupHook = std::function<FrameworkResult<void>(const AppContext& app)>;
// The callback that run() hands to the event loop: every run event, after the
// services.
using RunLoopCallback = std::function<void(const AppContext& app, const RunEvent& event)>;

// A custom protocol of the web views ("ipc"): the request of a page of the
// web view labelled `web_view_label` (the label of its window), answered
// through the responder (from any thread). The hook finds the window by the
// label itself (find_web_window), so it can answer when the window is gone.
using ProtocolHook =
    std::function<void(const AppContext& app, const std::string& web_view_label,
                       platform::ProtocolRequest request, platform::ProtocolResponder responder)>;
// Runs a script in the document that posted a web message (not in the
// top-level document when a child frame posted it). Any thread: the script
// runs on the event loop, and is dropped once the window or that document is
// gone.
using WebMessageReply = std::function<void(std::string script)>;
// A web message posted by a page of `window`, with the way to answer the
// document that posted it.
using WebMessageHook = std::function<void(const WebWindow& window, const std::string& source_url,
                                          const std::string& message, const WebMessageReply& reply)>;
// A hook that only reads web messages (it never answers).
using WebMessageReader = std::function<void(const WebWindow& window, const std::string& source_url,
                                            const std::string& message)>;

// Scripts of the page bridge, by their place around the services' scripts.
struct PageScriptSet {
  std::vector<platform::InitScript> before_services;
  std::vector<platform::InitScript> after_services;
};
using PageScriptProvider =
    std::function<PageScriptSet(const AppContext& app, const std::string& window_label)>;

// The application's command handler for page commands without the
// "plugin:" form. The default knows no command (answers not_provided).
using AppCommandHandler = std::function<CommandOutcome(const WebWindow& window, IpcRequest& request,
                                                       IpcResponder& responder)>;

// Turns configured window settings into a window to build (set by the program
// for windows that the configuration creates automatically).
using WindowPreparer = std::function<FrameworkResult<WebWindowBuilder>(const AppContext& app)>;

// What the framework itself reads of the built-in configuration.
// build_app(builder, BuiltInContext, platform) fills it from the context; the
// framework's own tests build it directly.
struct FrameworkSettings {
  std::string product_name = "Corvelle";
  // Plugin settings by service name.
  std::map<std::string, nlohmann::json> plugin_settings;
  // Windows that the configuration creates at the first ready event, in order.
  std::vector<WindowPreparer> automatic_windows;
  // Run once on the first ready event, before the setup hook.
  std::function<void()> prepare_assets;
};

class App;
class AppBuilder;

FrameworkResult<App> build_app_with_settings(AppBuilder builder, FrameworkSettings settings,
                                             std::shared_ptr<const BuiltInContext> context,
                                             std::shared_ptr<platform::Platform> platform);

class AppBuilder {
 public:
  // The framework's defaults: no services, no hooks, the default command
  // handler.
  static AppBuilder with_defaults();

  // Appends a service; a service of the same name registered before is
  // removed first.
  AppBuilder& register_plugin(std::string name, std::shared_ptr<Service> service);
  // Replaces the setup hook.
  AppBuilder& set_setup_hook(SetupHook hook);
  AppBuilder& add_window_event_hook(WindowEventHook hook);
  AppBuilder& add_menu_command_hook(MenuCommandHook hook);
  // The application-wide page-load hook (runs before the services').
  AppBuilder& set_page_load_hook(PageLoadHook hook);

  // The page bridge's wiring.
  AppBuilder& register_custom_protocol(std::string name, ProtocolHook hook);
  AppBuilder& set_web_message_hook(WebMessageHook hook);
  AppBuilder& set_web_message_hook(WebMessageReader hook);
  AppBuilder& set_page_script_provider(PageScriptProvider provider);
  AppBuilder& set_command_handler(AppCommandHandler handler);

  // The registered services, in order.
  const std::vector<ShellPlugin>& plugins() const { return plugins_; }

 private:
  friend FrameworkResult<App> build_app_with_settings(AppBuilder builder,
                                                      FrameworkSettings settings,
                                                      std::shared_ptr<const BuiltInContext> context,
                                                      std::shared_ptr<platform::Platform> platform);
  std::vector<ShellPlugin> plugins_;
  SetupHook setup_hook_;
  std::vector<WindowEventHook> window_event_hooks_;
  std::vector<MenuCommandHook> menu_command_hooks_;
  PageLoadHook page_load_hook_;
  std::map<std::string, ProtocolHook> custom_protocols_;
  WebMessageHook web_message_hook_;
  PageScriptProvider page_script_provider_;
  AppCommandHandler command_handler_;
};

// The built application.
class App {
 public:
  explicit App(AppContext context) : context_(std::move(context)) {}

  const AppContext& context() const { return context_; }

  // Runs the event loop on the calling thread until the exit event has been
  // handled, then ends the process with the requested exit code.
  [[noreturn]] void run(RunLoopCallback callback);
  // The same, but returns the exit code instead of ending the process (tests).
  int run_return(RunLoopCallback callback);

 private:
  AppContext context_;
};

// Builds the application: keeps the configuration, sets up every service in
// registration order (the first failure ends the build with its error), makes
// no window. Any thread; that thread should run the event loop afterwards.
FrameworkResult<App> build_app(AppBuilder builder, BuiltInContext context,
                               std::shared_ptr<platform::Platform> platform);
// build_app with the framework's settings given directly (and, optionally, the
// context that AppContext::config() answers).
FrameworkResult<App> build_app_with_settings(AppBuilder builder, FrameworkSettings settings,
                                             std::shared_ptr<const BuiltInContext> context,
                                             std::shared_ptr<platform::Platform> platform);

// The report of a failed build that start-up ends the process with:
// "error while building {product_name}: {error.debug_text()}".
std::string build_failure_message(std::string_view product_name, const Error& error);

// Asks the event loop to exit with `exit_code`: the exit event then runs the
// services' exit work and the process ends with the code. False when the
// request cannot be delivered (the loop has ended).
[[nodiscard]] bool request_app_exit(const AppContext& app, int exit_code);

// The framework's clean-up before the process ends: hides every window,
// removes every tray icon and empties the tray store and the menus. On
// another thread the window and tray work is queued to the event loop (the
// process may end before it has run). Runs its work at most once.
void release_resources_before_exit(const AppContext& app);

// Ends the process at once with `exit_code` (the platform's exit).
[[noreturn]] void exit_process(const AppContext& app, int exit_code);

// Queues a job to the event-loop thread (also from the event-loop thread, for
// later). False (the job dropped) when the loop has ended.
[[nodiscard]] bool post_to_event_loop(const AppContext& app, std::function<void()> job);

// Runs `job` on the event-loop thread and waits for it: at once on that
// thread, else queued. False when it could not run (the loop has ended).
[[nodiscard]] bool run_on_event_loop(const AppContext& app, const std::function<void()>& job);

// The custom-protocol names registered with the application, read under the
// table's lock.
std::vector<std::string> registered_custom_protocols(const AppContext& app);

// The application's command handler (the default when none was set).
CommandOutcome dispatch_app_command(const WebWindow& window, IpcRequest& request,
                                    IpcResponder& responder);

}  // namespace corvelle::framework
