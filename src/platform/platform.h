// The platform interface: everything the shell asks of the operating system
// below it, in one abstract class with one implementation per layer:
//
//   gtk   (src/platform/gtk)   a Linux desktop: GTK 3, WebKitGTK 4.1, ...
//   fake  (src/platform/fake)  tests: scripted, in-process, deterministic
//   win32 (src/platform/win32) Windows x64: the Win32 calls of the program
//
// The shell's code (src/framework and above) talks only to this interface, so
// it is the same on every layer. A program picks its layer when it constructs
// the Platform object: the native layer linked into the program defines
// create_native_platform(); tests construct the fake layer directly
// (platform/fake/fake_platform.h). Native headers appear only in a layer's own
// .cpp files.
//
// Public members are non-virtual and forward to protected *_impl members
// (each layer overrides those), so logic shared by all layers runs once here.
//
// Threads. "Event-loop thread" is the thread that runs run_event_loop(), and
// before that the thread that constructed the Platform (start-up runs there
// and then becomes the event loop). Windows, web views, menus, tray icons and
// message windows are created, used and destroyed only on the event-loop
// thread, and all their handlers run there. Everything else may be called from
// any thread unless its comment says otherwise.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/system.h"
#include "platform/tray.h"
#include "platform/types.h"
#include "platform/window.h"

namespace corvelle::platform {

// What the event loop reports to its sink.
enum class RunEventKind {
  // The loop runs and is ready: the first event of every loop, exactly once.
  ready,
  // The loop is ending because an exit was requested; the last event.
  exit,
};

struct PlatformRunEvent {
  RunEventKind kind = RunEventKind::ready;
  int exit_code = 0;  // for exit: the code that was asked for
};

using RunEventSink = std::function<void(const PlatformRunEvent&)>;

// A thread started by the platform with a stack reservation of its own.
// Destroying it without join() detaches it.
class PlatformThread {
 public:
  virtual ~PlatformThread() = default;
  // Waits for the thread's body to return (once).
  void join() { join_impl(); }

 protected:
  virtual void join_impl() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The layer's name: "gtk", "fake", "win32".
  std::string_view layer_name() const { return layer_name_impl(); }

  // ---- Event loop ---------------------------------------------------------

  // Runs the event loop on the calling thread, which is from then on the
  // event-loop thread. Reports `ready` first; then handles native events and
  // posted jobs until an exit is requested; then reports `exit` with the
  // requested code and returns that code. Runs once per Platform.
  int run_event_loop(RunEventSink sink) { return run_event_loop_impl(std::move(sink)); }

  // Asks the running (or not yet started) event loop to end with `exit_code`.
  // False when the loop has already ended, so the request cannot be delivered.
  [[nodiscard]] bool request_exit(int exit_code) { return request_exit_impl(exit_code); }

  // Queues `job` to run on the event-loop thread, after the jobs queued before
  // it. Jobs queued before the loop starts run once it runs. False (and the job
  // is dropped unrun) when the loop has ended.
  [[nodiscard]] bool post_to_event_loop(std::function<void()> job) {
    return job ? post_to_event_loop_impl(std::move(job)) : true;
  }

  bool is_event_loop_thread() const { return is_event_loop_thread_impl(); }

  // Keeps `object` until the platform itself goes: a native object whose last
  // owner let go on another thread after the loop had ended, when no job can
  // destroy it on the loop's thread any more and no other thread may.
  void keep_until_destroyed(std::shared_ptr<void> object) {
    std::lock_guard lock(kept_mutex_);
    kept_.push_back(std::move(object));
  }

  // Inside a handler or job of the running loop: goes on handling native
  // events and posted jobs until `done()` answers true or an exit is
  // requested, then returns to the caller. `done` is asked before each wait
  // and after each event or job; a thread that makes it true posts a job (an
  // empty one will do) to wake the loop. Event-loop thread only.
  void run_nested_event_loop(const std::function<bool()>& done) { run_nested_event_loop_impl(done); }

  // Ends the process at once with `exit_code`, without unwinding and without
  // running any more of the shell. Any thread.
  [[noreturn]] void exit_process(int exit_code) {
    exit_process_impl(exit_code);
    std::abort();  // a layer's exit_process_impl never returns
  }

  // Starts `body` on a new thread named `name` whose stack reserves
  // `stack_size` bytes (the configuration is built on one with 8 MiB). Any
  // thread. Fails with the system's error when the thread cannot be made.
  OsResult<std::unique_ptr<PlatformThread>> spawn_thread(const std::string& name,
                                                         std::size_t stack_size,
                                                         std::function<void()> body) {
    return spawn_thread_impl(name, stack_size, std::move(body));
  }

  // ---- Time ---------------------------------------------------------------

  // The monotonic clock with timers (virtual in the fake layer).
  Clock& clock() { return clock_impl(); }

  // ---- Windows and web views (event-loop thread) ---------------------------

  OsResult<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options,
                                                        WindowEventHandler on_event) {
    return create_window_impl(options, std::move(on_event));
  }

  // Creates the web view that fills `window`'s client area and starts loading
  // options.start_url. Fails when no web-view runtime is available (the
  // framework checks web_view_runtime_version() first and shows its dialog).
  OsResult<std::unique_ptr<NativeWebView>> create_web_view(NativeWindow& window,
                                                           const WebViewOptions& options,
                                                           WebViewHandlers handlers) {
    return create_web_view_impl(window, options, std::move(handlers));
  }

  // The version of the installed web-view runtime; none when there is none.
  // Any thread.
  std::optional<std::string> web_view_runtime_version() { return web_view_runtime_version_impl(); }

  // How this layer's web views expose custom protocols to pages.
  CustomProtocolUrlForm custom_protocol_url_form() const { return custom_protocol_url_form_impl(); }

  // The monitors of the desktop, in physical pixels.
  OsResult<std::vector<Monitor>> available_monitors() { return available_monitors_impl(); }

  // ---- Menus and tray (event-loop thread) ---------------------------------

  OsResult<std::shared_ptr<NativeMenuItem>> create_menu_item(const MenuItemOptions& options) {
    return create_menu_item_impl(options);
  }

  // A menu of `items` in order; activations of its items go to `on_activate`.
  OsResult<std::shared_ptr<NativeMenu>> create_menu(
      const std::vector<std::shared_ptr<NativeMenuItem>>& items,
      MenuActivationHandler on_activate) {
    return create_menu_impl(items, std::move(on_activate));
  }

  // Adds an icon to the notification area. `menu` may be null. Pointer events
  // go to `on_pointer` before the layer decides to open the menu.
  OsResult<std::unique_ptr<NativeTrayIcon>> create_tray_icon(const TrayIconOptions& options,
                                                             std::shared_ptr<NativeMenu> menu,
                                                             TrayPointerHandler on_pointer) {
    return create_tray_icon_impl(options, std::move(menu), std::move(on_pointer));
  }

  // ---- Registry (any thread) ----------------------------------------------

  // Opens an existing key under HKEY_CURRENT_USER; never creates one. A missing
  // key fails with OS_ERROR_FILE_NOT_FOUND.
  OsResult<std::unique_ptr<RegistryKey>> open_registry_key(std::string_view path,
                                                           RegistryAccess access) {
    return open_registry_key_impl(path, access);
  }

  // ---- Single instance ----------------------------------------------------

  // CreateMutexW with initial ownership requested; `creation` says whether the
  // name existed already (ERROR_ALREADY_EXISTS). Any thread.
  OsResult<NamedMutexResult> create_named_mutex(std::string_view name) {
    return create_named_mutex_impl(name);
  }

  // Creates this process's message window with the class name and title;
  // copy-data messages sent to it run `on_copy_data` on the event-loop thread.
  // Event-loop thread.
  OsResult<std::unique_ptr<MessageWindow>> create_message_window(std::string_view class_name,
                                                                 std::string_view title,
                                                                 CopyDataHandler on_copy_data) {
    return create_message_window_impl(class_name, title, std::move(on_copy_data));
  }

  // FindWindowW: a message window of any process with this class and title.
  std::optional<MessageWindowAddress> find_message_window(std::string_view class_name,
                                                          std::string_view title) {
    return find_message_window_impl(class_name, title);
  }

  // SendMessageW(WM_COPYDATA): returns only after the receiver has handled the
  // message, with its answer.
  OsResult<std::intptr_t> send_copy_data(const MessageWindowAddress& to, std::uint64_t data_id,
                                         std::span<const std::uint8_t> bytes) {
    return send_copy_data_impl(to, data_id, bytes);
  }

  // ---- Dialogs and notifications ------------------------------------------

  // Shows a task dialog and blocks the calling thread until it is closed;
  // answers the id of the chosen button (DIALOG_ID_CANCEL for Esc, Alt+F4 and
  // the close box). Runs its own message loop: call it from a thread of its
  // own, never the event-loop thread.
  OsResult<int> show_task_dialog(const TaskDialogConfig& config) {
    return show_task_dialog_impl(config);
  }

  // Shows a toast notification from its XML document, for the application id.
  OsResult<void> show_toast(std::string_view app_id, std::string_view toast_xml) {
    return show_toast_impl(app_id, toast_xml);
  }

  // ---- Launching ----------------------------------------------------------

  // ShellExecuteW: starts the file with the verb, parameters and show command;
  // does not wait for the started process. A result of 32 or less is an error
  // with the last system error.
  OsResult<void> shell_execute(const ShellExecuteRequest& request) {
    return shell_execute_impl(request);
  }

  // Opens a URL with the system's default handler, detached and without a
  // console window.
  OsResult<void> open_url_with_default_handler(std::string_view url) {
    return open_url_with_default_handler_impl(url);
  }

  // ---- Network (any thread, blocking) -------------------------------------

  // The system resolver for (host, port), stream sockets, any address family,
  // addresses in the resolver's order.
  OsResult<std::vector<SocketAddress>> resolve_host_port(std::string_view host,
                                                         std::uint16_t port) {
    return resolve_host_port_impl(host, port);
  }

  // One direct TCP connection attempt (no proxy, no data sent) that waits at
  // most `time_limit` for the connection; the socket is closed before return.
  ConnectResult connect_with_time_limit(const SocketAddress& address, Duration time_limit) {
    return connect_with_time_limit_impl(address, time_limit);
  }

  // ---- Folders and process ------------------------------------------------

  OsResult<std::filesystem::path> known_folder(KnownFolder folder) {
    return known_folder_impl(folder);
  }
  // The system temporary folder (GetTempPath2W, else GetTempPathW).
  OsResult<std::filesystem::path> temp_folder() { return temp_folder_impl(); }
  // The full path of the running program file.
  OsResult<std::filesystem::path> current_executable_path() {
    return current_executable_path_impl();
  }
  // The process's command-line arguments as text, the program path (as the
  // command line gives it) first, each with whether its conversion to text
  // lost anything (an argument that is not valid Unicode text).
  std::vector<CommandLineArgument> command_line() { return command_line_impl(); }
  // The texts of command_line().
  std::vector<std::string> command_line_arguments() {
    std::vector<std::string> texts;
    for (CommandLineArgument& argument : command_line_impl()) texts.push_back(std::move(argument.text));
    return texts;
  }
  // The current working directory as text.
  OsResult<std::string> current_directory() { return current_directory_impl(); }
  // The Windows version the shell behaves as (RtlGetVersion).
  OsVersion os_version() { return os_version_impl(); }
  // The user's default user-interface language as a locale name ("en-US",
  // or a neutral name such as "fr"); none when the system names none.
  std::optional<std::string> user_default_ui_language() {
    return user_default_ui_language_impl();
  }

 protected:
  virtual std::string_view layer_name_impl() const = 0;

  virtual int run_event_loop_impl(RunEventSink sink) = 0;
  virtual bool request_exit_impl(int exit_code) = 0;
  virtual bool post_to_event_loop_impl(std::function<void()> job) = 0;
  virtual bool is_event_loop_thread_impl() const = 0;
  virtual void run_nested_event_loop_impl(const std::function<bool()>& done) = 0;
  [[noreturn]] virtual void exit_process_impl(int exit_code) = 0;
  // The default starts a POSIX thread (platform/posix_thread.cpp); a layer on
  // another system overrides it.
  virtual OsResult<std::unique_ptr<PlatformThread>> spawn_thread_impl(const std::string& name,
                                                                      std::size_t stack_size,
                                                                      std::function<void()> body);
  virtual Clock& clock_impl() = 0;

  virtual OsResult<std::unique_ptr<NativeWindow>> create_window_impl(
      const WindowOptions& options, WindowEventHandler on_event) = 0;
  virtual OsResult<std::unique_ptr<NativeWebView>> create_web_view_impl(
      NativeWindow& window, const WebViewOptions& options, WebViewHandlers handlers) = 0;
  virtual std::optional<std::string> web_view_runtime_version_impl() = 0;
  virtual CustomProtocolUrlForm custom_protocol_url_form_impl() const = 0;
  virtual OsResult<std::vector<Monitor>> available_monitors_impl() = 0;

  virtual OsResult<std::shared_ptr<NativeMenuItem>> create_menu_item_impl(
      const MenuItemOptions& options) = 0;
  virtual OsResult<std::shared_ptr<NativeMenu>> create_menu_impl(
      const std::vector<std::shared_ptr<NativeMenuItem>>& items,
      MenuActivationHandler on_activate) = 0;
  virtual OsResult<std::unique_ptr<NativeTrayIcon>> create_tray_icon_impl(
      const TrayIconOptions& options, std::shared_ptr<NativeMenu> menu,
      TrayPointerHandler on_pointer) = 0;

  virtual OsResult<std::unique_ptr<RegistryKey>> open_registry_key_impl(std::string_view path,
                                                                        RegistryAccess access) = 0;

  virtual OsResult<NamedMutexResult> create_named_mutex_impl(std::string_view name) = 0;
  virtual OsResult<std::unique_ptr<MessageWindow>> create_message_window_impl(
      std::string_view class_name, std::string_view title, CopyDataHandler on_copy_data) = 0;
  virtual std::optional<MessageWindowAddress> find_message_window_impl(std::string_view class_name,
                                                                       std::string_view title) = 0;
  virtual OsResult<std::intptr_t> send_copy_data_impl(const MessageWindowAddress& to,
                                                      std::uint64_t data_id,
                                                      std::span<const std::uint8_t> bytes) = 0;

  virtual OsResult<int> show_task_dialog_impl(const TaskDialogConfig& config) = 0;
  virtual OsResult<void> show_toast_impl(std::string_view app_id, std::string_view toast_xml) = 0;

  virtual OsResult<void> shell_execute_impl(const ShellExecuteRequest& request) = 0;
  virtual OsResult<void> open_url_with_default_handler_impl(std::string_view url) = 0;

  virtual OsResult<std::vector<SocketAddress>> resolve_host_port_impl(std::string_view host,
                                                                      std::uint16_t port) = 0;
  virtual ConnectResult connect_with_time_limit_impl(const SocketAddress& address,
                                                     Duration time_limit) = 0;

  virtual OsResult<std::filesystem::path> known_folder_impl(KnownFolder folder) = 0;
  virtual OsResult<std::filesystem::path> temp_folder_impl() = 0;
  virtual OsResult<std::filesystem::path> current_executable_path_impl() = 0;
  virtual std::vector<CommandLineArgument> command_line_impl() = 0;
  virtual OsResult<std::string> current_directory_impl() = 0;
  virtual OsVersion os_version_impl() = 0;
  // The default names no language (the web view's engine then uses its own);
  // a layer that can ask its system overrides it.
  virtual std::optional<std::string> user_default_ui_language_impl() { return std::nullopt; }

 private:
  std::mutex kept_mutex_;
  std::vector<std::shared_ptr<void>> kept_;
};

// The native layer linked into the program (gtk on Linux, win32 on Windows).
// Defined by that layer's library; `argv` is main's command line, and
// `bundle_identifier` names the layer's own per-user files where it keeps any
// (the gtk layer's registry file). Tests do not call it.
std::unique_ptr<Platform> create_native_platform(int argc, char** argv, std::string_view bundle_identifier);

}  // namespace corvelle::platform
