// The application's shared state behind AppContext, and the framework's
// helpers for carrying work to the event-loop thread. Internal to the
// framework: the shell's code uses app.h, window.h, menu.h and runtime.h.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/error.h"
#include "framework/runtime.h"
#include "platform/platform.h"

namespace corvelle::framework {

struct WindowRecord {
  std::weak_ptr<AppShared> app;
  std::shared_ptr<platform::Platform> platform;
  std::string label;
  // Event-loop thread only.
  std::unique_ptr<platform::NativeWindow> native;
  std::unique_ptr<platform::NativeWebView> web_view;
  NavigationHook on_navigation;
  NewWindowHook on_new_window;
  PageLoadHook on_page_load;
  std::vector<WindowEventHook> listeners;
  std::atomic<bool> alive{true};

  ~WindowRecord();
};

struct MenuItemRecord {
  std::shared_ptr<platform::Platform> platform;
  std::string id;
  platform::MenuItemKind kind = platform::MenuItemKind::plain;
  std::shared_ptr<platform::NativeMenuItem> native;

  ~MenuItemRecord();
};

struct MenuRecord {
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<platform::NativeMenu> native;
  std::vector<MenuItem> items;

  ~MenuRecord();
};

struct TrayRecord {
  std::weak_ptr<AppShared> app;
  std::shared_ptr<platform::Platform> platform;
  std::string id;
  std::unique_ptr<platform::NativeTrayIcon> native;
  std::optional<Menu> menu;
  TrayClickHook click_hook;

  ~TrayRecord();
};

struct AppShared {
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<const BuiltInContext> context;
  FrameworkSettings settings;
  StateMap state;
  EventSystem events;

  // What the builder gave.
  std::vector<ShellPlugin> plugins;
  SetupHook setup_hook;
  std::vector<WindowEventHook> window_event_hooks;
  std::vector<MenuCommandHook> menu_command_hooks;
  PageLoadHook page_load_hook;
  mutable std::mutex protocols_mutex;
  std::map<std::string, ProtocolHook> custom_protocols;
  WebMessageHook web_message_hook;
  PageScriptProvider page_script_provider;
  AppCommandHandler command_handler;

  // The web-view runtime found while the application was built.
  std::optional<std::string> web_view_runtime;

  // Windows in creation order (live ones; destroyed ones are removed).
  mutable std::mutex windows_mutex;
  std::vector<std::shared_ptr<WindowRecord>> windows;

  // The tray store.
  mutable std::mutex tray_mutex;
  std::vector<std::shared_ptr<TrayRecord>> trays;

  // Run state.
  RunLoopCallback run_callback;
  bool ready_seen = false;  // event-loop thread only
  std::atomic<bool> released{false};

  std::mutex runtime_mutex;
  std::unique_ptr<AsyncRuntime> runtime;

  // Drops the runtime with its tasks, the trays and windows and the
  // listeners: once the event loop has ended (on its thread, where the native
  // objects may go), and again at the end. Handles of the application kept
  // in them (tasks, window hooks) would otherwise keep this state alive for
  // ever. The managed state stays until the end.
  void drop_contents();
  ~AppShared();
};

// Hands a platform object to the event-loop thread to be destroyed there
// (destroys it at once on that thread; when the loop has ended, the platform
// keeps it until it goes itself, since no other thread may touch it).
template <class Holder>
void destroy_on_event_loop(platform::Platform& platform, Holder holder) {
  if (!holder) return;
  if (platform.is_event_loop_thread()) {
    holder.reset();
    return;
  }
  auto shared = std::make_shared<Holder>(std::move(holder));
  if (!platform.post_to_event_loop([shared] { shared->reset(); })) {
    platform.keep_until_destroyed(std::move(shared));
  }
}

inline Error failed_to_receive_message() {
  return make_framework_error(ErrorKind::failed_to_receive_message, "failed to receive message");
}

// Runs `work` on the event-loop thread and waits for its answer; at once when
// called there. `work` returns FrameworkResult<T>.
template <class T, class F>
FrameworkResult<T> answer_on_event_loop(platform::Platform& platform, F&& work) {
  if (platform.is_event_loop_thread()) return work();
  auto promise = std::make_shared<std::promise<FrameworkResult<T>>>();
  auto future = promise->get_future();
  bool posted = platform.post_to_event_loop(
      [promise, work = std::forward<F>(work)]() mutable { promise->set_value(work()); });
  promise.reset();
  if (!posted) return make_error(failed_to_receive_message());
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The job was dropped unrun: the loop ended before it.
    return make_error(failed_to_receive_message());
  }
}

// Runs `work` on the event-loop thread: at once there (its result returned),
// else queued without waiting (Ok once queued).
template <class F>
FrameworkResult<void> act_on_event_loop(platform::Platform& platform, F&& work) {
  if (platform.is_event_loop_thread()) return work();
  bool posted =
      platform.post_to_event_loop([work = std::forward<F>(work)]() mutable { (void)work(); });
  if (!posted) return make_error(failed_to_receive_message());
  return Ok{};
}

}  // namespace corvelle::framework
