// Windows with their web views, found by label, and the requests the shell
// makes of them.
//
// A WebWindow is a handle of a window the framework keeps: copying it is
// cheap, and the window lives on when every handle is gone (until it is
// destroyed). The shell keeps no handle between calls: it finds the window again
// by its label (find_web_window) for every action, and an action on a window
// that no longer exists does nothing (or answers ErrorKind::window_not_found).
//
// Threads: every request may be made from any thread. Made on the event-loop
// thread it is carried out at once; made on another thread it is queued to
// the event loop. Requests without an answer (show, hide, navigate, ...) then
// return as soon as they are queued; requests that answer (the geometry
// queries, current_web_view_url, build_web_window) wait for the answer without
// a time-out. A request that cannot be queued because the loop has ended
// fails with ErrorKind::failed_to_receive_message. Every hook runs on the
// event-loop thread.
//
// Order of the web view's events (for each window):
//   navigation starting (top-level only): the URL is parsed first (a URL that
//     does not parse cancels the navigation, no hook is asked); then the
//     window's NavigationHook; then every service's navigation check in
//     registration order; the first that answers false cancels, later ones are
//     not asked;
//   new-window request: a URL that does not parse is denied; otherwise the
//     window's NewWindowHook alone answers (no hook: deny);
//   page-load start and finish (URLs that do not parse reach no hook): the
//     application's page-load hook, then every service's page-load hook in
//     registration order, then the window's PageLoadHook.
// Window events: the application's window-event hooks in order, then the
// window's own event listeners (add_window_event_listener) in order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_context.h"
#include "framework/error.h"
#include "framework/ipc.h"
#include "platform/window.h"

namespace corvelle {
struct WindowSettings;  // config/built_in_context.h
}  // namespace corvelle

namespace corvelle::framework {

struct WindowRecord;  // the framework's record of one window

class WebWindow {
 public:
  explicit WebWindow(std::shared_ptr<WindowRecord> record);

  const std::string& label() const;
  // The application the window belongs to.
  AppContext app() const;
  // False once the window has been destroyed.
  bool exists() const;

  WindowRecord& record() const { return *record_; }
  const std::shared_ptr<WindowRecord>& record_ptr() const { return record_; }

 private:
  std::shared_ptr<WindowRecord> record_;
};

using WindowEventInfo = platform::WindowEvent;
using WindowEventKind = platform::WindowEventKind;

// Called for every event of every window (the application's hooks).
using WindowEventHook = std::function<void(const WebWindow& window, WindowEventInfo& event)>;

struct NavigationRequest {
  const ParsedUrl& url;
};
// True lets the navigation go on.
using NavigationHook = std::function<bool(const NavigationRequest& request)>;

// The counted references of the web-view runtime that come with a request to
// open a window; the hook owns them and they are released when the request is
// destroyed (exactly once, whatever the hook answers).
struct NewWindowDetails {
  platform::EngineReference opener_web_view;
  platform::EngineReference opener_environment;
};
struct NewWindowRequest {
  ParsedUrl url;
  NewWindowDetails details;
};
enum class NewWindowDecision { allow, deny };
using NewWindowHook = std::function<NewWindowDecision(NewWindowRequest request)>;

enum class PageLoadStage { started, finished };
struct PageLoadInfo {
  ParsedUrl url;
  PageLoadStage stage = PageLoadStage::started;
};
using PageLoadHook = std::function<void(const WebWindow& window, const PageLoadInfo& info)>;

// A window to create: the window part and the web-view part, with the
// optional hooks. init_scripts are the window's own scripts; they run after
// the page-bridge scripts and the services' page scripts (see build_web_window).
struct WebWindowBuilder {
  std::string label;
  platform::WindowOptions window;
  platform::WebViewOptions web_view;
  std::vector<platform::InitScript> init_scripts;
  NavigationHook on_navigation;
  NewWindowHook on_new_window;
  PageLoadHook on_page_load;

  // Each setter replaces a hook of the same kind.
  WebWindowBuilder& set_navigation_hook(NavigationHook hook);
  WebWindowBuilder& set_new_window_hook(NewWindowHook hook);
  WebWindowBuilder& set_page_load_hook(PageLoadHook hook);
  WebWindowBuilder& add_init_script(std::string source, bool main_frame_only);
};

// A window to build from configured window settings: the window part from the
// record's window settings (sizes, flags, title, theme, the configuration's
// default window icon), the web-view part from its web-view settings (start
// URL resolved as the configuration says, user agent, devtools, zoom hotkeys,
// autofill, JavaScript, incognito, data directory, extra browser arguments).
// The web-view environment (user data folder default, browser switches,
// language) is left to the caller. Needs an application built with a
// built-in configuration. Error: web_view when the start URL does not resolve.
FrameworkResult<WebWindowBuilder> prepare_web_window(const AppContext& app,
                                                     const WindowSettings& settings);

// Creates the window and its web view on the event-loop thread and keeps them
// under the label. The web view's scripts are, in this order: the page
// bridge's scripts before the services (AppBuilder::set_page_script_provider),
// each service's page script wrapped as "(function () { {} })();" in
// registration order, the page bridge's scripts after the services, then the
// builder's init_scripts. The custom protocols registered with the
// application are served by the web view, and its web messages go to the
// application's web-message hook. After creation every service's
// on_window_created runs.
//
// Errors: window_label_already_exists; web_view_runtime_not_found (after the
// platform's "no runtime" dialog, shown by the framework); window / web_view
// with the platform's error text.
FrameworkResult<WebWindow> build_web_window(const AppContext& app, WebWindowBuilder builder);

// Finds a live window by its label (byte for byte).
std::optional<WebWindow> find_web_window(const AppContext& app, std::string_view label);
// Labels of the live windows, in creation order.
std::vector<std::string> window_labels(const AppContext& app);

// Requests of the window. (Errors of the platform are ErrorKind::window or
// web_view with the platform's text; the shell drops most of them.)
FrameworkResult<void> show_window(const WebWindow& window);
FrameworkResult<void> hide_window(const WebWindow& window);
FrameworkResult<void> unminimize_window(const WebWindow& window);
FrameworkResult<void> minimize_window(const WebWindow& window);
FrameworkResult<void> focus_window(const WebWindow& window);
FrameworkResult<void> maximize_window(const WebWindow& window);
FrameworkResult<void> unmaximize_window(const WebWindow& window);
FrameworkResult<void> set_window_fullscreen(const WebWindow& window, bool fullscreen);
FrameworkResult<void> set_window_decorations(const WebWindow& window, bool decorations);
FrameworkResult<void> set_window_outer_position(const WebWindow& window,
                                                platform::PhysicalPosition position);
FrameworkResult<void> set_window_inner_size(const WebWindow& window, platform::PhysicalSize size);
// Destroys the window and its web view (the framework forgets the label).
FrameworkResult<void> destroy_window(const WebWindow& window);

// Queries of the window (physical pixels).
FrameworkResult<platform::PhysicalPosition> window_outer_position(const WebWindow& window);
FrameworkResult<platform::PhysicalSize> window_inner_size(const WebWindow& window);
FrameworkResult<bool> window_is_maximized(const WebWindow& window);
FrameworkResult<bool> window_is_minimized(const WebWindow& window);
FrameworkResult<bool> window_is_visible(const WebWindow& window);
FrameworkResult<bool> window_is_decorated(const WebWindow& window);
FrameworkResult<bool> window_is_fullscreen(const WebWindow& window);
// The desktop's monitors (a request of the platform; any thread).
FrameworkResult<std::vector<platform::Monitor>> available_monitors(const AppContext& app);

// Requests of the window's web view.
FrameworkResult<void> navigate_window(const WebWindow& window, const ParsedUrl& url);
FrameworkResult<void> run_web_view_script(const WebWindow& window, std::string script);
FrameworkResult<void> reload_web_view(const WebWindow& window);
FrameworkResult<void> web_view_go_back(const WebWindow& window);
FrameworkResult<void> web_view_go_forward(const WebWindow& window);
// The URL text of the current page, as the web view reports it.
FrameworkResult<std::string> current_web_view_url(const WebWindow& window);

// Listeners of one window's events (a service that tracks a window attaches
// one); they run after the application's window-event hooks. Event-loop
// thread or any: the listener is added on the event-loop thread.
FrameworkResult<void> add_window_event_listener(const WebWindow& window, WindowEventHook listener);

}  // namespace corvelle::framework
