/*
 * Creates and drives the application's web windows. Each window is a WindowRecord shared by the
 * application's window list and by WebWindow handles; build_web_window creates its native window
 * and web view inside one job on the event loop, and every later action or query is sent there
 * through act_on_event_loop or answer_on_event_loop and first checks that the record is still
 * alive. Native window events and web view callbacks hold only weak pointers to the record and
 * pass each event to the application-wide hooks, the registered services in registration order,
 * and the window's own hooks. destroy_window_now is the single teardown path: it clears `alive`
 * first, so teardown runs once and later requests get "window not found".
 */
#include "framework/window.h"

#include <atomic>
#include <thread>

#include "framework/app_shared.h"
#include "framework/fatal.h"
#include "support/trace.h"

namespace corvelle::framework {

namespace {

// A zero code means the error carries only a message, so that message is used as is; any other
// code takes the error's full text.
std::string os_text(const platform::OsError& error) {
  return error.code == 0 ? error.message : error.text();
}

// Failures of the native window map to ErrorKind::window and failures of the web view to
// ErrorKind::web_view, so callers can tell which object failed.
Error window_error(const platform::OsError& error) {
  return make_framework_error(ErrorKind::window, os_text(error));
}

Error web_view_error(const platform::OsError& error) {
  return make_framework_error(ErrorKind::web_view, os_text(error));
}

// Returned whenever the record is no longer alive or lacks the object a request needs.
Error window_not_found() {
  return make_framework_error(ErrorKind::window_not_found, "window not found");
}

// The address the "no runtime" dialog links to.
constexpr std::string_view WEB_VIEW_RUNTIME_DOWNLOAD_URL =
    "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

// The dialog shown when a web view is to be created and no runtime is
// installed. It runs on a thread of its own while this (event-loop) thread goes
// on handling events, so that a second instance's hand-over is still answered
// while the dialog is open.
void show_missing_runtime_dialog(platform::Platform& platform, bool loop_running) {
  platform::TaskDialogConfig config;
  config.flags = platform::TDF_ALLOW_DIALOG_CANCELLATION | platform::TDF_ENABLE_HYPERLINKS;
  config.window_title = "Error";
  config.main_icon = platform::TaskDialogIcon::error;
  config.common_buttons = platform::TDCBF_OK_BUTTON;
  config.content = format_text(
      "Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from "
      "<a href=\"{}\">{}</a>\n\nYou may have it installed on another user account, but it is not "
      "available for this one.\n",
      WEB_VIEW_RUNTIME_DOWNLOAD_URL, WEB_VIEW_RUNTIME_DOWNLOAD_URL);
  // Captures the platform by reference; the dialog thread, the only caller, is joined before this
  // function returns. The result of opening the link is ignored.
  config.on_hyperlink = [&platform](const std::string& href) {
    platform::ShellExecuteRequest request;
    request.verb = "open";
    request.file = href;
    request.show_command = platform::SW_SHOWNORMAL_COMMAND;
    (void)platform.shell_execute(request);
  };
  // Written by the dialog thread and read by the nested loop's stop predicate on this thread.
  std::atomic<bool> closed{false};
  // The thread captures `config`, `closed` and `platform` by reference; the join below keeps them
  // alive for as long as it runs.
  std::thread dialog([&] {
    (void)platform.show_task_dialog(config);
    // Set before the empty job is posted, so the nested loop, woken by that job, finds the
    // predicate true; in the other order it could wake, see false and go back to waiting.
    closed = true;
    (void)platform.post_to_event_loop([] {});  // wakes the nested loop
  });
  // Before the loop runs (a window built at start-up) there is nothing to
  // handle yet, and jobs must keep waiting for the loop.
  if (loop_running) platform.run_nested_event_loop([&] { return closed.load(); });
  // When the loop is not running, this join is what blocks the calling thread until the dialog is
  // closed.
  dialog.join();
}

void dispatch_window_event(const std::shared_ptr<WindowRecord>& record,
                           platform::WindowEvent& event);

// Forgets the window, destroys its web view and native window, and tells the
// hooks. Event-loop thread.
void destroy_window_now(const std::shared_ptr<WindowRecord>& record) {
  // The exchange makes teardown happen once: a posted close and an explicit destroy_window may
  // both arrive, and the second finds `alive` already false.
  if (!record->alive.exchange(false)) return;
  // When the application is gone there is no list to update and no hook to tell, but the native
  // objects are still released.
  auto shared = record->app.lock();
  if (shared) {
    std::lock_guard lock(shared->windows_mutex);
    std::erase(shared->windows, record);
  }
  // The web view goes before the native window it was created on.
  record->web_view.reset();
  record->native.reset();
  platform::WindowEvent destroyed;
  destroyed.kind = platform::WindowEventKind::destroyed;
  if (shared) {
    WebWindow window(record);
    // Both hook lists are copied before iterating, so a hook that adds hooks or listeners does not
    // disturb the loop.
    auto hooks = shared->window_event_hooks;
    for (auto& hook : hooks) hook(window, destroyed);
    auto listeners = record->listeners;
    for (auto& listener : listeners) listener(window, destroyed);
  }
}

// Application-wide hooks see the event first, then the window's listeners; the event is passed by
// reference so any of them can cancel a close request.
void dispatch_window_event(const std::shared_ptr<WindowRecord>& record,
                           platform::WindowEvent& event) {
  auto shared = record->app.lock();
  if (!shared || !record->alive) return;
  WebWindow window(record);
  auto hooks = shared->window_event_hooks;
  for (auto& hook : hooks) hook(window, event);
  auto listeners = record->listeners;
  for (auto& listener : listeners) listener(window, event);
  // The close goes ahead only when no hook or listener cancelled it.
  if (event.kind == platform::WindowEventKind::close_requested && !event.close_cancelled()) {
    // Not inside the native window's own callback: later, on the loop.
    std::weak_ptr<WindowRecord> weak = record;
    // The weak pointer lets the posted job skip a record freed in the meantime; when posting
    // fails, the window is destroyed here instead.
    if (!record->platform->post_to_event_loop([weak] {
          if (auto alive = weak.lock()) destroy_window_now(alive);
        })) {
      destroy_window_now(record);
    }
  }
}

// Unparsable URLs are dropped silently. Order: the application's page-load hook, then each
// service, then the window's own hook.
void dispatch_page_load(const std::shared_ptr<WindowRecord>& record, const std::string& url_text,
                        PageLoadStage stage) {
  auto shared = record->app.lock();
  if (!shared || !record->alive) return;
  auto parsed = url::parse(url_text);
  if (parsed.has_error()) return;
  WebWindow window(record);
  PageLoadInfo info{std::move(parsed).value(), stage};
  if (shared->page_load_hook) shared->page_load_hook(window, info);
  // Copied so the iteration works on a fixed list of services.
  auto plugins = shared->plugins;
  for (const ShellPlugin& plugin : plugins) {
    if (plugin.service) plugin.service->on_page_load(window, info);
  }
  if (record->on_page_load) record->on_page_load(window, info);
}

// The handlers hold only weak pointers, so they never keep the record alive; a callback arriving
// after the record is gone cancels, denies or is ignored.
platform::WebViewHandlers make_web_view_handlers(const std::shared_ptr<WindowRecord>& record) {
  std::weak_ptr<WindowRecord> weak = record;
  platform::WebViewHandlers handlers;
  // A dead record, a gone application or an unparsable URL cancels. The window's own hook decides
  // first, then each service in order; the first false cancels and later services are not asked.
  handlers.navigation_starting = [weak](const std::string& url_text) {
    auto record = weak.lock();
    if (!record || !record->alive) return platform::NavigationDecision::cancel;
    auto shared = record->app.lock();
    if (!shared) return platform::NavigationDecision::cancel;
    auto parsed = url::parse(url_text);
    if (parsed.has_error()) return platform::NavigationDecision::cancel;
    WebWindow window(record);
    if (record->on_navigation && !record->on_navigation(NavigationRequest{parsed.value()})) {
      return platform::NavigationDecision::cancel;
    }
    auto plugins = shared->plugins;
    for (const ShellPlugin& plugin : plugins) {
      if (plugin.service && !plugin.service->on_navigation(window, parsed.value())) {
        return platform::NavigationDecision::cancel;
      }
    }
    return platform::NavigationDecision::proceed;
  };
  // Denied unless the window has a new-window hook and that hook answers allow.
  handlers.new_window_requested = [weak](const std::string& url_text,
                                         platform::EngineReference opener,
                                         platform::EngineReference environment) {
    auto record = weak.lock();
    if (!record || !record->alive || !record->on_new_window)
      return platform::NewWindowResponse::deny;
    auto parsed = url::parse(url_text);
    if (parsed.has_error()) return platform::NewWindowResponse::deny;
    NewWindowRequest request{std::move(parsed).value(),
                             NewWindowDetails{std::move(opener), std::move(environment)}};
    NewWindowDecision decision = record->on_new_window(std::move(request));
    return decision == NewWindowDecision::allow ? platform::NewWindowResponse::allow
                                                : platform::NewWindowResponse::deny;
  };
  handlers.content_loading = [weak](const std::string& url_text) {
    if (auto record = weak.lock()) dispatch_page_load(record, url_text, PageLoadStage::started);
  };
  // The success flag is ignored: `finished` is reported for failed navigations too.
  handlers.navigation_completed = [weak](const std::string& url_text, bool) {
    if (auto record = weak.lock()) dispatch_page_load(record, url_text, PageLoadStage::finished);
  };
  // Messages are dropped when the window is dead or the application has no web-message hook.
  handlers.web_message = [weak](const std::string& source_url, const std::string& message,
                                 platform::WebMessageReply reply) {
    auto record = weak.lock();
    if (!record || !record->alive) return;
    auto shared = record->app.lock();
    if (!shared || !shared->web_message_hook) return;
    // The answer holds only a weak pointer; when used, it posts the reply to the event loop and
    // checks there that the web view still exists. Its outcome is ignored, so an answer to a
    // destroyed window is dropped silently.
    WebMessageReply answer = [weak, reply = std::move(reply)](std::string script) {
      auto target = weak.lock();
      if (!target || !reply) return;
      (void)act_on_event_loop(*target->platform,
                              [target, reply, script = std::move(script)]() -> FrameworkResult<void> {
                                if (!target->alive || !target->web_view) return make_error(window_not_found());
                                reply(script);
                                return Ok{};
                              });
    };
    shared->web_message_hook(WebWindow(record), source_url, message, answer);
  };
  return handlers;
}

// The scripts of a new web view, in their order.
std::vector<platform::InitScript> collect_init_scripts(
    const AppContext& app, const std::string& label, const std::vector<platform::InitScript>& own) {
  // Order of scripts: the bridge's scripts meant to run before services, each service's script,
  // the bridge's later scripts, then the window's own scripts from the builder.
  AppShared& shared = app.shared();
  PageScriptSet bridge;
  if (shared.page_script_provider) bridge = shared.page_script_provider(app, label);
  std::vector<platform::InitScript> scripts = std::move(bridge.before_services);
  for (const ShellPlugin& plugin : shared.plugins) {
    if (!plugin.service) continue;
    // Each service script is wrapped in a function expression called at once, so its local names
    // stay in their own scope; the `false` means it is not limited to the main frame.
    if (auto script = plugin.service->page_script(app)) {
      scripts.push_back(
          platform::InitScript{format_text("(function () { {} })();", *script), false});
    }
  }
  for (auto& script : bridge.after_services) scripts.push_back(std::move(script));
  for (const auto& script : own) scripts.push_back(script);
  return scripts;
}

// Carries out a request of the window on the event loop (see window.h).
template <class F>
FrameworkResult<void> window_action(const WebWindow& window, F work) {
  // The job holds a strong copy of the record, and checks `alive` and the native window on the
  // event loop itself, where teardown also happens, so the check cannot race with destruction.
  auto record = window.record_ptr();
  return act_on_event_loop(*record->platform,
                           [record, work = std::move(work)]() -> FrameworkResult<void> {
                             if (!record->alive || !record->native)
                               return make_error(window_not_found());
                             auto result = work(*record);
                             if (result.has_error())
                               return make_error(window_error(result.error()));
                             return Ok{};
                           });
}

// Like window_action, but for the web view; failures become web_view errors.
template <class F>
FrameworkResult<void> web_view_action(const WebWindow& window, F work) {
  auto record = window.record_ptr();
  return act_on_event_loop(*record->platform,
                           [record, work = std::move(work)]() -> FrameworkResult<void> {
                             if (!record->alive || !record->web_view)
                               return make_error(window_not_found());
                             auto result = work(*record->web_view);
                             if (result.has_error())
                               return make_error(web_view_error(result.error()));
                             return Ok{};
                           });
}

// Like window_action, but the job's value is handed back to the caller.
template <class T, class F>
FrameworkResult<T> window_query(const WebWindow& window, F work) {
  auto record = window.record_ptr();
  return answer_on_event_loop<T>(*record->platform,
                                 [record, work = std::move(work)]() -> FrameworkResult<T> {
                                   if (!record->alive || !record->native)
                                     return make_error(window_not_found());
                                   auto result = work(*record->native);
                                   if (result.has_error())
                                     return make_error(window_error(result.error()));
                                   return std::move(result).value();
                                 });
}

}  // namespace

// ---------------------------------------------------------------------------

WindowRecord::~WindowRecord() {
  // The objects are handed to the event loop for destruction, web view first, because the last
  // handle may be dropped on any thread. After destroy_window_now both are already empty.
  if (platform) {
    destroy_on_event_loop(*platform, std::move(web_view));
    destroy_on_event_loop(*platform, std::move(native));
  }
}

WebWindow::WebWindow(std::shared_ptr<WindowRecord> record) : record_(std::move(record)) {
  // Every handle therefore has a record, and the members below dereference record_ without
  // checking.
  if (!record_) fatal_error("a WebWindow needs a window");
}

const std::string& WebWindow::label() const { return record_->label; }

// A handle that outlives its application is a fatal error here.
AppContext WebWindow::app() const {
  auto shared = record_->app.lock();
  if (!shared) fatal_error(format_text("the application of window {} is gone", record_->label));
  return AppContext(std::move(shared));
}

// Read without going to the event loop, so the answer can change right after it is returned.
bool WebWindow::exists() const { return record_->alive; }

// Each setter replaces any earlier hook and returns the builder for chaining.
WebWindowBuilder& WebWindowBuilder::set_navigation_hook(NavigationHook hook) {
  on_navigation = std::move(hook);
  return *this;
}

WebWindowBuilder& WebWindowBuilder::set_new_window_hook(NewWindowHook hook) {
  on_new_window = std::move(hook);
  return *this;
}

WebWindowBuilder& WebWindowBuilder::set_page_load_hook(PageLoadHook hook) {
  on_page_load = std::move(hook);
  return *this;
}

// Scripts keep their order and run after the bridge and service scripts.
WebWindowBuilder& WebWindowBuilder::add_init_script(std::string source, bool main_frame_only) {
  init_scripts.push_back(platform::InitScript{std::move(source), main_frame_only});
  return *this;
}

// The whole build runs as one job on the event loop; on failure the record is never listed, so no
// handle to a half-built window escapes.
FrameworkResult<WebWindow> build_web_window(const AppContext& app, WebWindowBuilder builder) {
  auto& platform = app.platform();
  return answer_on_event_loop<WebWindow>(
      platform, [app, builder = std::move(builder)]() mutable -> FrameworkResult<WebWindow> {
        AppShared& shared = app.shared();
        {
          // Only live windows count, so a label can be reused once its window is destroyed; this
          // check and the push below run within one event-loop job.
          std::lock_guard lock(shared.windows_mutex);
          for (const auto& record : shared.windows) {
            if (record->alive && record->label == builder.label) {
              return make_error(Error{ErrorKind::window_label_already_exists, "", builder.label});
            }
          }
        }
        // The dialog is shown before the error is returned; ready_seen tells it whether the event
        // loop is already running.
        if (!shared.web_view_runtime) {
          show_missing_runtime_dialog(*shared.platform, shared.ready_seen);
          return make_error(make_framework_error(ErrorKind::web_view_runtime_not_found,
                                                 "Could not find the WebView2 Runtime."));
        }
        auto record = std::make_shared<WindowRecord>();
        record->app = app.shared_ptr();
        record->platform = shared.platform;
        record->label = builder.label;
        record->on_navigation = std::move(builder.on_navigation);
        record->on_new_window = std::move(builder.on_new_window);
        record->on_page_load = std::move(builder.on_page_load);

        std::weak_ptr<WindowRecord> weak = record;
        // The native window's callback holds a weak pointer, so the window never keeps its own
        // record alive.
        auto native =
            shared.platform->create_window(builder.window, [weak](platform::WindowEvent& event) {
              if (auto alive = weak.lock()) dispatch_window_event(alive, event);
            });
        if (native.has_error()) return make_error(window_error(native.error()));
        record->native = std::move(native).value();

        platform::WebViewOptions options = std::move(builder.web_view);
        options.init_scripts = collect_init_scripts(app, record->label, builder.init_scripts);
        {
          std::lock_guard lock(shared.protocols_mutex);
          // Each protocol hook gets the application through a weak pointer and the label by copy;
          // once the application is gone the responder is dropped without an answer.
          for (const auto& [name, hook] : shared.custom_protocols) {
            options.custom_protocols[name] = [weak_app = std::weak_ptr<AppShared>(app.shared_ptr()),
                                              label = record->label,
                                              hook = hook](platform::ProtocolRequest request,
                                                           platform::ProtocolResponder responder) {
              auto shared = weak_app.lock();
              if (!shared) return;  // the application is gone: no answer
              hook(AppContext(std::move(shared)), label, std::move(request), std::move(responder));
            };
          }
        }
        auto web_view = shared.platform->create_web_view(*record->native, options,
                                                         make_web_view_handlers(record));
        // The record is marked dead and its native window released, so its destructor has nothing
        // left to tear down.
        if (web_view.has_error()) {
          record->alive = false;
          record->native.reset();
          return make_error(web_view_error(web_view.error()));
        }
        record->web_view = std::move(web_view).value();
        {
          // Listed only once both objects exist, so find_web_window never returns a half-built
          // window.
          std::lock_guard lock(shared.windows_mutex);
          shared.windows.push_back(record);
        }
        WebWindow window(record);
        // Services are told after the window is listed, so they can already find it by label.
        auto plugins = shared.plugins;
        for (const ShellPlugin& plugin : plugins) {
          if (plugin.service) plugin.service->on_window_created(window);
        }
        return window;
      });
}

// Returns the first live window with that label; it may be destroyed right after.
std::optional<WebWindow> find_web_window(const AppContext& app, std::string_view label) {
  AppShared& shared = app.shared();
  std::lock_guard lock(shared.windows_mutex);
  for (const auto& record : shared.windows) {
    if (record->alive && record->label == label) return WebWindow(record);
  }
  return std::nullopt;
}

// Labels come out in creation order, since records are appended and erase keeps the order of the
// rest.
std::vector<std::string> window_labels(const AppContext& app) {
  AppShared& shared = app.shared();
  std::lock_guard lock(shared.windows_mutex);
  std::vector<std::string> labels;
  for (const auto& record : shared.windows) {
    if (record->alive) labels.push_back(record->label);
  }
  return labels;
}

// These actions differ only in the native call; window_action supplies the liveness check and
// error mapping.
FrameworkResult<void> show_window(const WebWindow& window) {
  return window_action(window, [](WindowRecord& r) { return r.native->show(); });
}
FrameworkResult<void> hide_window(const WebWindow& window) {
  return window_action(window, [](WindowRecord& r) { return r.native->hide(); });
}
FrameworkResult<void> unminimize_window(const WebWindow& window) {
  return window_action(window, [](WindowRecord& r) { return r.native->unminimize(); });
}
FrameworkResult<void> minimize_window(const WebWindow& window) {
  return window_action(window, [](WindowRecord& r) { return r.native->minimize(); });
}
FrameworkResult<void> focus_window(const WebWindow& window) {
  return window_action(window, [](WindowRecord& r) { return r.native->focus(); });
}
FrameworkResult<void> maximize_window(const WebWindow& window) {
  return window_action(window, [](WindowRecord& r) { return r.native->maximize(); });
}
FrameworkResult<void> unmaximize_window(const WebWindow& window) {
  return window_action(window, [](WindowRecord& r) { return r.native->unmaximize(); });
}
FrameworkResult<void> set_window_fullscreen(const WebWindow& window, bool fullscreen) {
  return window_action(
      window, [fullscreen](WindowRecord& r) { return r.native->set_fullscreen(fullscreen); });
}
FrameworkResult<void> set_window_decorations(const WebWindow& window, bool decorations) {
  return window_action(
      window, [decorations](WindowRecord& r) { return r.native->set_decorations(decorations); });
}
FrameworkResult<void> set_window_outer_position(const WebWindow& window,
                                                platform::PhysicalPosition position) {
  return window_action(
      window, [position](WindowRecord& r) { return r.native->set_outer_position(position); });
}
FrameworkResult<void> set_window_inner_size(const WebWindow& window, platform::PhysicalSize size) {
  return window_action(window, [size](WindowRecord& r) { return r.native->set_inner_size(size); });
}

// Destroying an already destroyed window fails with "window not found"; otherwise it uses the same
// path as an accepted close.
FrameworkResult<void> destroy_window(const WebWindow& window) {
  auto record = window.record_ptr();
  return act_on_event_loop(*record->platform, [record]() -> FrameworkResult<void> {
    if (!record->alive) return make_error(window_not_found());
    destroy_window_now(record);
    return Ok{};
  });
}

FrameworkResult<platform::PhysicalPosition> window_outer_position(const WebWindow& window) {
  return window_query<platform::PhysicalPosition>(
      window, [](platform::NativeWindow& w) { return w.outer_position(); });
}
FrameworkResult<platform::PhysicalSize> window_inner_size(const WebWindow& window) {
  return window_query<platform::PhysicalSize>(
      window, [](platform::NativeWindow& w) { return w.inner_size(); });
}
FrameworkResult<bool> window_is_maximized(const WebWindow& window) {
  return window_query<bool>(window, [](platform::NativeWindow& w) { return w.is_maximized(); });
}
FrameworkResult<bool> window_is_minimized(const WebWindow& window) {
  return window_query<bool>(window, [](platform::NativeWindow& w) { return w.is_minimized(); });
}
FrameworkResult<bool> window_is_visible(const WebWindow& window) {
  return window_query<bool>(window, [](platform::NativeWindow& w) { return w.is_visible(); });
}
FrameworkResult<bool> window_is_decorated(const WebWindow& window) {
  return window_query<bool>(window, [](platform::NativeWindow& w) { return w.is_decorated(); });
}
FrameworkResult<bool> window_is_fullscreen(const WebWindow& window) {
  return window_query<bool>(window, [](platform::NativeWindow& w) { return w.is_fullscreen(); });
}

// The platform pointer is copied into the job so it stays valid while the job runs.
FrameworkResult<std::vector<platform::Monitor>> available_monitors(const AppContext& app) {
  auto platform = app.shared().platform;
  return answer_on_event_loop<std::vector<platform::Monitor>>(
      *platform, [platform]() -> FrameworkResult<std::vector<platform::Monitor>> {
        auto monitors = platform->available_monitors();
        if (monitors.has_error()) return make_error(window_error(monitors.error()));
        return std::move(monitors).value();
      });
}

// The URL is serialized on the calling thread; only the text travels to the event loop.
FrameworkResult<void> navigate_window(const WebWindow& window, const ParsedUrl& url) {
  return web_view_action(
      window, [text = url.serialize()](platform::NativeWebView& w) { return w.navigate(text); });
}

FrameworkResult<void> run_web_view_script(const WebWindow& window, std::string script) {
  return web_view_action(window, [script = std::move(script)](platform::NativeWebView& w) {
    return w.evaluate_script(script);
  });
}

FrameworkResult<void> reload_web_view(const WebWindow& window) {
  return web_view_action(window, [](platform::NativeWebView& w) { return w.reload(); });
}

FrameworkResult<void> web_view_go_back(const WebWindow& window) {
  return web_view_action(window, [](platform::NativeWebView& w) { return w.go_back(); });
}

FrameworkResult<void> web_view_go_forward(const WebWindow& window) {
  return web_view_action(window, [](platform::NativeWebView& w) { return w.go_forward(); });
}

// Same checks as web_view_action, but the URL is handed back.
FrameworkResult<std::string> current_web_view_url(const WebWindow& window) {
  auto record = window.record_ptr();
  return answer_on_event_loop<std::string>(*record->platform,
                                           [record]() -> FrameworkResult<std::string> {
                                             if (!record->alive || !record->web_view)
                                               return make_error(window_not_found());
                                             auto url = record->web_view->current_url();
                                             if (url.has_error())
                                               return make_error(web_view_error(url.error()));
                                             return std::move(url).value();
                                           });
}

// Appended on the event loop, where dispatch also copies the list; adding to a dead window fails.
// Listeners stay until the record itself goes.
FrameworkResult<void> add_window_event_listener(const WebWindow& window, WindowEventHook listener) {
  auto record = window.record_ptr();
  return act_on_event_loop(
      *record->platform,
      [record, listener = std::move(listener)]() mutable -> FrameworkResult<void> {
        if (!record->alive) return make_error(window_not_found());
        record->listeners.push_back(std::move(listener));
        return Ok{};
      });
}

}  // namespace corvelle::framework
