// Native top-level windows and the web views inside them.
//
// Threads: every member of NativeWindow and NativeWebView, their creation and
// their destruction run on the event-loop thread, and every handler is called
// there. The framework queues requests from other threads to that thread.
//
// Public members are non-virtual and forward to protected *_impl members,
// which each layer implements.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace corvelle::platform {

// ---------------------------------------------------------------------------
// Windows

enum class WindowTheme { light, dark };

// What a native window is created with. Sizes and positions are logical
// pixels (the configuration's), which the layer scales by the monitor's factor.
struct WindowOptions {
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  // Outer position; none lets the system place the window (or `center` it).
  std::optional<LogicalPosition> position;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool content_protected = false;
  bool shadow = true;
  std::optional<WindowTheme> theme;  // none: follow the system
  std::optional<RgbaImage> icon;
};

// The events a native window reports.
enum class WindowEventKind {
  resized,
  moved,
  close_requested,
  destroyed,
  focus_changed,
  scale_factor_changed,
  drag_drop,
  theme_changed,
};

// One event of a native window. For close_requested the handler may call
// cancel_close(): the window then stays open. Otherwise the platform does not
// close the window by itself either: the owner (the framework) decides and
// destroys the NativeWindow.
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::resized;
  PhysicalSize size;                       // resized: the new inner size
  PhysicalPosition position;               // moved: the new outer position
  bool focused = false;                    // focus_changed
  double scale_factor = 1.0;               // scale_factor_changed
  std::vector<std::string> dropped_paths;  // drag_drop
  WindowTheme theme = WindowTheme::light;  // theme_changed

  void cancel_close() { close_cancelled_ = true; }
  bool close_cancelled() const { return close_cancelled_; }

 private:
  bool close_cancelled_ = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  OsResult<void> show() { return show_impl(); }
  OsResult<void> hide() { return hide_impl(); }
  OsResult<void> minimize() { return minimize_impl(); }
  OsResult<void> unminimize() { return unminimize_impl(); }
  OsResult<void> maximize() { return maximize_impl(); }
  OsResult<void> unmaximize() { return unmaximize_impl(); }
  // Brings the window to the front and gives it the input focus.
  OsResult<void> focus() { return focus_impl(); }
  OsResult<void> set_fullscreen(bool fullscreen) { return set_fullscreen_impl(fullscreen); }
  OsResult<void> set_decorations(bool decorations) { return set_decorations_impl(decorations); }
  OsResult<void> set_title(const std::string& title) { return set_title_impl(title); }

  // Geometry in physical pixels: the outer window's top-left corner, and the
  // client area's size.
  OsResult<PhysicalPosition> outer_position() const { return outer_position_impl(); }
  OsResult<void> set_outer_position(PhysicalPosition position) {
    return set_outer_position_impl(position);
  }
  OsResult<PhysicalSize> inner_size() const { return inner_size_impl(); }
  OsResult<void> set_inner_size(PhysicalSize size) { return set_inner_size_impl(size); }
  OsResult<double> scale_factor() const { return scale_factor_impl(); }

  OsResult<bool> is_maximized() const { return is_maximized_impl(); }
  OsResult<bool> is_minimized() const { return is_minimized_impl(); }
  OsResult<bool> is_visible() const { return is_visible_impl(); }
  OsResult<bool> is_decorated() const { return is_decorated_impl(); }
  OsResult<bool> is_fullscreen() const { return is_fullscreen_impl(); }

 protected:
  virtual OsResult<void> show_impl() = 0;
  virtual OsResult<void> hide_impl() = 0;
  virtual OsResult<void> minimize_impl() = 0;
  virtual OsResult<void> unminimize_impl() = 0;
  virtual OsResult<void> maximize_impl() = 0;
  virtual OsResult<void> unmaximize_impl() = 0;
  virtual OsResult<void> focus_impl() = 0;
  virtual OsResult<void> set_fullscreen_impl(bool fullscreen) = 0;
  virtual OsResult<void> set_decorations_impl(bool decorations) = 0;
  virtual OsResult<void> set_title_impl(const std::string& title) = 0;
  virtual OsResult<PhysicalPosition> outer_position_impl() const = 0;
  virtual OsResult<void> set_outer_position_impl(PhysicalPosition position) = 0;
  virtual OsResult<PhysicalSize> inner_size_impl() const = 0;
  virtual OsResult<void> set_inner_size_impl(PhysicalSize size) = 0;
  virtual OsResult<double> scale_factor_impl() const = 0;
  virtual OsResult<bool> is_maximized_impl() const = 0;
  virtual OsResult<bool> is_minimized_impl() const = 0;
  virtual OsResult<bool> is_visible_impl() const = 0;
  virtual OsResult<bool> is_decorated_impl() const = 0;
  virtual OsResult<bool> is_fullscreen_impl() const = 0;
};

// ---------------------------------------------------------------------------
// Web views

// A script run at the creation of every document, after its global object
// exists and before any script of the document. `main_frame_only` asks for
// the top-level document only; a layer whose engine cannot honour it (the
// Windows web view) runs the script in every frame.
struct InitScript {
  std::string source;
  bool main_frame_only = false;
  friend bool operator==(const InitScript&, const InitScript&) = default;
};

// How a layer exposes the custom protocols of a web view to its pages.
enum class CustomProtocolUrlForm {
  // "http://<name>.localhost/" (the Windows web view).
  http_localhost_subdomain,
  // "<name>://localhost/", a secure, CORS-enabled scheme of its own (WebKit,
  // which blocks http://<name>.localhost/ from https pages as mixed content).
  own_scheme,
};

// The host of the shell's local protocol. Pages of it, on any port, are the
// shell's own: a layer that does not serve it refuses every load of it.
inline constexpr std::string_view LOCAL_PROTOCOL_HOST = "shell.localhost";

// The base URL of a custom protocol in the given form: "http://ipc.localhost/"
// or "ipc://localhost/" for the name "ipc".
std::string custom_protocol_base_url(CustomProtocolUrlForm form, std::string_view name);

// Header names keep the case the page sent; look-ups by the consumer are
// case-insensitive. Several values of one name are kept in order.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A request of a page to a custom protocol.
struct ProtocolRequest {
  std::string method;  // "GET", "POST", "OPTIONS", ...
  std::string url;     // the request URL as the engine reports it
  HttpHeaders headers;
  std::vector<std::uint8_t> body;
};

struct ProtocolResponse {
  std::uint16_t status = 200;
  HttpHeaders headers;
  std::vector<std::uint8_t> body;
};

// Carries one answer back to the page. May be called from any thread, at most
// once; the layer hands the answer to the event-loop thread. Dropping it
// without calling leaves the request unanswered (the page sees no response).
using ProtocolResponder = std::function<void(ProtocolResponse)>;

using ProtocolHandler = std::function<void(ProtocolRequest, ProtocolResponder)>;

// Counted references of the engine that come with a new-window request (the
// opener web view and its environment); released by destroying the token.
using EngineReference = std::shared_ptr<void>;

enum class NavigationDecision { proceed, cancel };

// Runs a script in the document that posted a web message, and in no other:
// not in the top-level document when a child frame posted, not in a later
// document of the posting frame. Once that document is gone the script is
// dropped. Event-loop thread only; may be called any number of times.
using WebMessageReply = std::function<void(const std::string& script)>;
enum class NewWindowResponse { allow, deny };

// The events of a web view. Every handler is optional (an empty one lets the
// navigation proceed and denies new windows).
struct WebViewHandlers {
  // A navigation of the top-level document is about to start (navigations
  // inside child frames are not reported). `url` is the engine's URL text.
  std::function<NavigationDecision(const std::string& url)> navigation_starting;
  // A page asks to open a new window.
  std::function<NewWindowResponse(const std::string& url, EngineReference opener_web_view,
                                  EngineReference opener_environment)>
      new_window_requested;
  // Page-load start (the engine's content-loading event).
  std::function<void(const std::string& url)> content_loading;
  // Page-load finish; `success` false for a failed load (reported all the same).
  std::function<void(const std::string& url, bool success)> navigation_completed;
  // A web message posted by a page (window.ipc.postMessage), with the URL of
  // the document that sent it and the way to run a script in that document.
  std::function<void(const std::string& source_url, const std::string& message, WebMessageReply reply)>
      web_message;
};

// What a web view is created with.
struct WebViewOptions {
  std::string start_url;
  // The profile folder (cookies, storage, cache); none lets the engine choose.
  std::optional<std::string> user_data_folder;
  // Engine switches, passed as they are ("--disable-features=...").
  std::string browser_arguments;
  std::optional<std::string> user_agent;
  std::string language;  // the browser environment's locale name; empty: engine default
  std::vector<InitScript> init_scripts;  // in the order they are to run
  // Custom protocols served by this web view: name ("ipc") -> handler.
  std::map<std::string, ProtocolHandler> custom_protocols;
  bool devtools = false;
  bool zoom_hotkeys_enabled = false;
  bool general_autofill_enabled = true;
  bool default_context_menus = true;
  bool browser_accelerator_keys = true;
  bool status_bar = false;
  bool swipe_navigation = false;
  bool javascript_disabled = false;
  bool autoplay_without_gesture = true;
  bool incognito = false;
  // The engine's own handling of dropped files; off leaves drops to the window.
  bool external_drop = false;
};

class NativeWebView {
 public:
  virtual ~NativeWebView() = default;

  OsResult<void> navigate(const std::string& url) { return navigate_impl(url); }
  OsResult<void> reload() { return reload_impl(); }
  // Runs a script in the top-level document; its result is not reported.
  OsResult<void> evaluate_script(const std::string& script) { return evaluate_script_impl(script); }
  // The URL of the current top-level document as the engine reports it.
  OsResult<std::string> current_url() const { return current_url_impl(); }
  OsResult<void> go_back() { return go_back_impl(); }
  OsResult<void> go_forward() { return go_forward_impl(); }

 protected:
  virtual OsResult<void> navigate_impl(const std::string& url) = 0;
  virtual OsResult<void> reload_impl() = 0;
  virtual OsResult<void> evaluate_script_impl(const std::string& script) = 0;
  virtual OsResult<std::string> current_url_impl() const = 0;
  virtual OsResult<void> go_back_impl() = 0;
  virtual OsResult<void> go_forward_impl() = 0;
};

}  // namespace corvelle::platform
