/*
 * Implements the application object. The builder collects services and hooks, and
 * build_app_with_settings moves them into one AppShared and sets each service up. App runs the
 * platform's event loop with a handler that turns native run events into service calls. Every
 * AppContext copy shares that AppShared, which holds the runtime, windows, trays, events and the
 * state map. drop_contents empties these in a fixed order when the build fails, when the loop ends
 * and when AppShared is destroyed.
 */
#include "framework/app.h"

#include <optional>
#include <string>

#include "framework/app_shared.h"
#include "framework/fatal.h"
#include "support/trace.h"

namespace corvelle::framework {

// ---------------------------------------------------------------------------
// AppContext

AppContext::AppContext(std::shared_ptr<AppShared> shared) : shared_(std::move(shared)) {
  // Every accessor dereferences the shared pointer without a check, so a null application is
  // rejected here once.
  if (!shared_) fatal_error("an AppContext needs an application");
}

const BuiltInContext& AppContext::config() const {
  // Callers that may run without a configuration check has_config first, as page_bridge_scripts
  // does.
  if (!shared_->context) fatal_error("the application was built without a built-in configuration");
  return *shared_->context;
}

bool AppContext::has_config() const { return shared_->context != nullptr; }

platform::Platform& AppContext::platform() const { return *shared_->platform; }

StateMap& AppContext::state_map() const { return shared_->state; }

EventSystem& AppContext::events() const { return shared_->events; }

const std::string& AppContext::product_name() const { return shared_->settings.product_name; }

FrameworkResult<EventId> add_event_listener(const AppContext& app, std::string_view name,
                                            EventListener listener) {
  return app.events().add_event_listener(name, std::move(listener));
}

FrameworkResult<void> emit_event(const AppContext& app, std::string_view name,
                                 std::string_view payload) {
  return app.events().emit(name, payload);
}

// ---------------------------------------------------------------------------
// Shared state

AppShared::~AppShared() {
  // The state map is cleared only after the runtime, trays, windows and events are gone.
  drop_contents();
  state.clear();
}

void AppShared::drop_contents() {
  // The runtime goes first: its tasks may still reach the rest. It is
  // stopped while the state still holds it, so that a task ending meanwhile
  // that asks for the runtime finds this one, stopped, and does not create
  // another one (which the task's own sleep would keep alive, and with it the
  // state). The last handle may go in one of the runtime's own tasks
  // (destroy() stops and frees it later then).
  AsyncRuntime* running = nullptr;
  {
    std::lock_guard lock(runtime_mutex);
    running = runtime.get();
  }
  // stop() runs without runtime_mutex held. On one of the runtime's own worker threads it is
  // skipped and left to destroy().
  if (running && !running->is_worker_thread()) running->stop();
  std::unique_ptr<AsyncRuntime> dropped_runtime;
  {
    std::lock_guard lock(runtime_mutex);
    dropped_runtime = std::move(runtime);
  }
  AsyncRuntime::destroy(std::move(dropped_runtime));
  std::vector<std::shared_ptr<TrayRecord>> dropped_trays;
  std::vector<std::shared_ptr<WindowRecord>> dropped_windows;
  {
    std::lock_guard lock(tray_mutex);
    // Both lists are swapped out under their locks and cleared afterwards, so record destructors
    // run without the mutex held. std::mutex is not recursive, so a destructor that locked it
    // again would otherwise deadlock.
    dropped_trays.swap(trays);
  }
  {
    std::lock_guard lock(windows_mutex);
    dropped_windows.swap(windows);
  }
  dropped_trays.clear();
  dropped_windows.clear();
  events.clear();
}

// ---------------------------------------------------------------------------
// Services

FrameworkResult<void> Service::setup(const AppContext&, const nlohmann::json*) { return Ok{}; }
// Services without a page script add nothing to page_scripts_in_order.
std::optional<std::string> Service::page_script(const AppContext&) { return std::nullopt; }
void Service::on_window_created(const WebWindow&) {}
bool Service::on_navigation(const WebWindow&, const ParsedUrl&) { return true; }
void Service::on_page_load(const WebWindow&, const PageLoadInfo&) {}
void Service::on_run_event(const AppContext&, const RunEvent&) {}
CommandOutcome Service::handle_command(const WebWindow&, IpcRequest&, IpcResponder&) {
  return CommandOutcome::not_provided;
}

const std::vector<ShellPlugin>& registered_plugins(const AppContext& app) {
  return app.shared().plugins;
}

Service* find_plugin(const AppContext& app, std::string_view name) {
  for (const ShellPlugin& plugin : app.shared().plugins) {
    // First name match wins; register_plugin already keeps names unique.
    if (plugin.name == name) return plugin.service.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Builder

AppBuilder AppBuilder::with_defaults() { return AppBuilder(); }

AppBuilder& AppBuilder::register_plugin(std::string name, std::shared_ptr<Service> service) {
  // Re-registering moves the name to the end: registering a, b and then a again leaves the order
  // b, a.
  std::erase_if(plugins_, [&](const ShellPlugin& plugin) { return plugin.name == name; });
  plugins_.push_back(ShellPlugin{std::move(name), std::move(service)});
  return *this;
}

AppBuilder& AppBuilder::set_setup_hook(SetupHook hook) {
  setup_hook_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::add_window_event_hook(WindowEventHook hook) {
  window_event_hooks_.push_back(std::move(hook));
  return *this;
}

AppBuilder& AppBuilder::add_menu_command_hook(MenuCommandHook hook) {
  menu_command_hooks_.push_back(std::move(hook));
  return *this;
}

AppBuilder& AppBuilder::set_page_load_hook(PageLoadHook hook) {
  page_load_hook_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::register_custom_protocol(std::string name, ProtocolHook hook) {
  // A second registration under the same name replaces the earlier hook.
  custom_protocols_.insert_or_assign(std::move(name), std::move(hook));
  return *this;
}

AppBuilder& AppBuilder::set_web_message_hook(WebMessageHook hook) {
  web_message_hook_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::set_web_message_hook(WebMessageReader hook) {
  // Adapts a reader to the full hook by ignoring the reply; a null reader still installs a
  // non-empty hook that does nothing.
  web_message_hook_ = [hook = std::move(hook)](const WebWindow& window, const std::string& source_url,
                                               const std::string& message, const WebMessageReply&) {
    if (hook) hook(window, source_url, message);
  };
  return *this;
}

AppBuilder& AppBuilder::set_page_script_provider(PageScriptProvider provider) {
  page_script_provider_ = std::move(provider);
  return *this;
}

AppBuilder& AppBuilder::set_command_handler(AppCommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

FrameworkResult<App> build_app_with_settings(AppBuilder builder, FrameworkSettings settings,
                                             std::shared_ptr<const BuiltInContext> context,
                                             std::shared_ptr<platform::Platform> platform) {
  if (!platform) fatal_error("build_app needs a platform");
  auto shared = std::make_shared<AppShared>();
  shared->platform = std::move(platform);
  shared->context = std::move(context);
  shared->settings = std::move(settings);
  shared->plugins = std::move(builder.plugins_);
  shared->setup_hook = std::move(builder.setup_hook_);
  shared->window_event_hooks = std::move(builder.window_event_hooks_);
  shared->menu_command_hooks = std::move(builder.menu_command_hooks_);
  shared->page_load_hook = std::move(builder.page_load_hook_);
  shared->custom_protocols = std::move(builder.custom_protocols_);
  shared->web_message_hook = std::move(builder.web_message_hook_);
  shared->page_script_provider = std::move(builder.page_script_provider_);
  shared->command_handler = std::move(builder.command_handler_);
  shared->web_view_runtime = shared->platform->web_view_runtime_version();

  AppContext app(shared);
  // Set the services up in registration order; the first failure ends the
  // build (and with it the application: its shared state is released here).
  for (const ShellPlugin& plugin : shared->plugins) {
    // Settings are found by the plugin's name. A service without an entry gets a null pointer,
    // which the default setup ignores.
    const nlohmann::json* plugin_settings = nullptr;
    auto found = shared->settings.plugin_settings.find(plugin.name);
    if (found != shared->settings.plugin_settings.end()) plugin_settings = &found->second;
    if (!plugin.service) continue;
    auto result = plugin.service->setup(app, plugin_settings);
    if (result.has_error()) {
      Error error = std::move(result).error();
      // Errors already of kind plugin_initialization pass through unchanged; any other kind is
      // rewrapped by plugin_error with the plugin's name.
      if (error.kind != ErrorKind::plugin_initialization) {
        error = plugin_error(plugin.name, error.text());
      }
      // What the services set up so far may hold handles of the application.
      shared->drop_contents();
      shared->state.clear();
      return make_error(std::move(error));
    }
  }
  return App(std::move(app));
}

// ---------------------------------------------------------------------------
// Run loop

namespace {

void run_services(const AppContext& app, const RunEvent& event) {
  // A copy: a service's work must not see the list change under it.
  auto plugins = app.shared().plugins;
  for (const ShellPlugin& plugin : plugins) {
    if (plugin.service) plugin.service->on_run_event(app, event);
  }
}

void handle_first_ready(const AppContext& app) {
  AppShared& shared = app.shared();
  // Windows are built in configuration order. The first preparer or build error ends the process,
  // so later windows are never made.
  for (const WindowPreparer& prepare : shared.settings.automatic_windows) {
    auto builder = prepare(app);
    if (builder.has_error()) {
      fatal_error(format_text("Failed to setup app: {}", builder.error().text()));
    }
    auto window = build_web_window(app, std::move(builder).value());
    if (window.has_error()) {
      fatal_error(format_text("Failed to setup app: {}", window.error().text()));
    }
  }
  // Assets are prepared after the automatic windows exist and before the setup hook runs.
  if (shared.settings.prepare_assets) shared.settings.prepare_assets();
  if (shared.setup_hook) {
    SetupHook hook = std::move(shared.setup_hook);
    // A moved-from std::function is in an unspecified state, so it is cleared explicitly, which
    // keeps the hook from running a second time.
    shared.setup_hook = nullptr;  // once
    // A hook that throws fails the set-up like one that returns an error,
    // instead of unwinding into the event loop's native frames.
    std::optional<std::string> failure;
    try {
      auto result = hook(app);
      if (result.has_error()) failure = result.error().text();
    } catch (...) {
      failure = uncaught_exception_message(std::current_exception());
    }
    if (failure) {
      Error setup = make_framework_error(ErrorKind::setup, *failure);
      fatal_error(format_text("Failed to setup app: {}", setup.text()));
    }
  }
}

void handle_run_event(const AppContext& app, const platform::PlatformRunEvent& native) {
  AppShared& shared = app.shared();
  RunEvent event;
  // Every native kind other than ready is treated as exit.
  event.kind =
      native.kind == platform::RunEventKind::ready ? RunEventKind::ready : RunEventKind::exit;
  event.exit_code = native.exit_code;
  if (event.kind == RunEventKind::ready) {
    // Only the first ready event creates windows and runs set-up; later ready events go straight
    // to the services and the callback.
    if (!shared.ready_seen) {
      shared.ready_seen = true;
      handle_first_ready(app);
    }
    run_services(app, event);
    if (shared.run_callback) shared.run_callback(app, event);
    return;
  }
  run_services(app, event);
  if (shared.run_callback) shared.run_callback(app, event);
  // Runs after the services and the callback, so their exit work still sees the windows and trays
  // before they are hidden and removed.
  release_resources_before_exit(app);
}

}  // namespace

int App::run_return(RunLoopCallback callback) {
  // The lambda holds its own copy of the context, which keeps AppShared alive for as long as the
  // loop can call it.
  AppContext app = context_;
  app.shared().run_callback = std::move(callback);
  const int code = app.platform().run_event_loop(
      [app](const platform::PlatformRunEvent& event) { handle_run_event(app, event); });
  // Empties the application once the loop returns; the state map stays until AppShared itself is
  // destroyed.
  app.shared().drop_contents();
  return code;
}

void App::run(RunLoopCallback callback) {
  int code = run_return(std::move(callback));
  exit_process(context_, code);
}

std::string build_failure_message(std::string_view product_name, const Error& error) {
  return format_text("error while building {}: {}", product_name, error.debug_text());
}

bool request_app_exit(const AppContext& app, int exit_code) {
  return app.platform().request_exit(exit_code);
}

void release_resources_before_exit(const AppContext& app) {
  AppShared& shared = app.shared();
  // exchange returns the previous value: the first call sees false and proceeds, and every later
  // call sees true and returns.
  if (shared.released.exchange(true)) return;
  // Captures a weak pointer, so queued work neither keeps the application alive nor touches it
  // once it is gone.
  auto work = [weak = std::weak_ptr<AppShared>(app.shared_ptr())]() -> FrameworkResult<void> {
    auto shared = weak.lock();
    if (!shared) return Ok{};
    std::vector<std::shared_ptr<WindowRecord>> windows;
    {
      std::lock_guard lock(shared->windows_mutex);
      // Windows are copied and only hidden, so they stay in the list. Trays are swapped out and
      // their native icons reset.
      windows = shared->windows;
    }
    for (auto& window : windows) {
      if (window->native) (void)window->native->hide();
    }
    std::vector<std::shared_ptr<TrayRecord>> trays;
    {
      std::lock_guard lock(shared->tray_mutex);
      trays.swap(shared->trays);
    }
    for (auto& tray : trays) tray->native.reset();
    return Ok{};
  };
  (void)act_on_event_loop(*shared.platform, std::move(work));
}

void exit_process(const AppContext& app, int exit_code) { app.platform().exit_process(exit_code); }

bool post_to_event_loop(const AppContext& app, std::function<void()> job) {
  return app.platform().post_to_event_loop(std::move(job));
}

bool run_on_event_loop(const AppContext& app, const std::function<void()>& job) {
  auto result = answer_on_event_loop<bool>(app.platform(), [&job]() -> FrameworkResult<bool> {
    job();
    return true;
  });
  // ok() is true only when the job ran; the returned bool is not otherwise read.
  return result.ok();
}

std::vector<std::string> registered_custom_protocols(const AppContext& app) {
  // Names come in the std::map's sorted key order, not registration order: registering "b" then
  // "a" lists "a", "b".
  std::lock_guard lock(app.shared().protocols_mutex);
  std::vector<std::string> names;
  for (const auto& [name, hook] : app.shared().custom_protocols) names.push_back(name);
  return names;
}

CommandOutcome dispatch_app_command(const WebWindow& window, IpcRequest& request,
                                    IpcResponder& responder) {
  AppContext app = window.app();
  // With no handler set, every command answers not_provided.
  if (app.shared().command_handler) return app.shared().command_handler(window, request, responder);
  return CommandOutcome::not_provided;
}

}  // namespace corvelle::framework
