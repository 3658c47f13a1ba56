// The fake platform layer: an in-process, scripted, deterministic Platform for
// tests. It records what the shell asks of the platform and answers with what
// the test has set; it does not re-implement the shell.
//
// Typical use:
//
//   auto fake = std::make_shared<corvelle::platform::fake::FakePlatform>();
//   // ... build the application on this thread with `fake` as its platform ...
//   std::thread loop([&] { exit_code = app.run_return(callback); });  // the loop thread
//   fake->wait_until_idle();                   // ready event handled
//   fake->tray_pointer(tray_id, left_release);  // runs on the loop thread, waits
//   EXPECT_TRUE(fake->window(window_id)->visible);
//   ASSERT_TRUE(fake->request_exit(0));
//   loop.join();
//
// Event loop. run_event_loop() runs on whichever thread calls it (a thread the
// test owns): it reports `ready`, then runs posted jobs in order, blocking
// while there are none, until an exit is requested; then it runs the jobs
// still queued, reports `exit` and returns the code. Before the loop runs, the
// thread that constructed the fake counts as the event-loop thread; after it
// has ended, no thread does.
//
// Driving. Every drive_* / event method below may be called from any thread: it
// runs its work on the event-loop thread (posted there and waited for; done at
// once when called on that thread) and returns when the handlers have
// returned. wait_until_idle() waits until the loop has no job queued or
// running, so that effects the handlers posted to the loop have happened.
//
// Reading. Snapshots (window(), web_view(), ...) are copies taken under the
// fake's lock; take them after wait_until_idle() (or after a drive call).
//
// Time. clock() is a FakeClock: virtual time that only moves with advance().
//
// Process exit. exit_process() writes "fake platform: exit_process(N)" to
// standard error and ends the process at once with code N (std::_Exit): test
// paths that end the process run as death tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace corvelle::platform::fake {

// Virtual monotonic time. Starts at 0 and moves only with advance().
class FakeClock final : public Clock {
 public:
  FakeClock() = default;

  // Moves the time forward by `by`. Timers that fall due are fired in deadline
  // order (timers with equal deadlines in the order they were set), one
  // deadline at a time: now() reads that deadline while its timers are fired,
  // then the settle hooks run (the asynchronous runtime waits there until its
  // workers are idle), so work woken by one timer can set the next timer
  // within the same advance. Finally now() reads the old time plus `by`.
  // Call from a test thread, not from a timer callback.
  void advance(Duration by);

  // Deadlines of the pending timers, earliest first.
  std::vector<Instant> pending_deadlines() const;
  // Blocks until at least `count` timers are pending (a task has reached its
  // next sleep).
  void wait_for_pending_timers(std::size_t count) const;

 protected:
  Instant now_impl() const override;
  ClockKind kind_impl() const override { return ClockKind::virtual_time; }
  std::uint64_t call_at_impl(Instant deadline, std::function<void()> due) override;
  void cancel_impl(std::uint64_t id) override;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable timers_changed_;
  Instant now_{};
  struct Timer {
    Instant deadline;
    std::uint64_t id;
    std::function<void()> due;
  };
  std::vector<Timer> timers_;
  std::uint64_t next_id_ = 1;
};

using FakeId = std::uint64_t;

struct FakeWindowSnapshot {
  FakeId id = 0;
  WindowOptions options;  // as created
  std::string title;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool focused = false;
  PhysicalPosition position;
  PhysicalSize inner_size;
  double scale_factor = 1.0;
  bool destroyed = false;
  std::optional<FakeId> web_view;
};

struct FakeWebViewSnapshot {
  FakeId id = 0;
  FakeId window = 0;
  WebViewOptions options;  // as created (init scripts, protocols, settings)
  std::string current_url;
  std::vector<std::string> navigations;  // every navigate() request, in order
  std::vector<std::string> scripts;      // every evaluate_script(), in order
  // Every script run through a web message's answer channel, in order, with
  // the document the test named when it posted the message.
  struct Reply {
    std::string document;
    std::string script;
    friend bool operator==(const Reply&, const Reply&) = default;
  };
  std::vector<Reply> replies;
  int reloads = 0;
  int backs = 0;
  int forwards = 0;
  bool destroyed = false;
};

struct FakeMenuItemSnapshot {
  FakeId id = 0;
  MenuItemKind kind = MenuItemKind::plain;
  std::string item_id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  bool destroyed = false;
};

struct FakeMenuSnapshot {
  FakeId id = 0;
  std::vector<FakeId> items;  // FakeMenuItemSnapshot ids, in order
  bool destroyed = false;
};

struct FakeTraySnapshot {
  FakeId id = 0;
  TrayIconOptions options;  // current image, tooltip and menu flags
  std::optional<FakeId> menu;
  int menu_openings = 0;  // how often the layer opened the menu at the pointer
  bool shown = true;      // in a notification area the user sees (set_tray_shown)
  bool destroyed = false;
};

struct FakeDialogRecord {
  TaskDialogConfig config;
  std::optional<OsResult<int>> answer;  // none while the dialog is open
};

struct FakeToastRecord {
  std::string app_id;
  std::string xml;
};

struct FakeCopyDataRecord {
  MessageWindowAddress to;
  std::uint64_t data_id = 0;
  std::vector<std::uint8_t> bytes;
};

struct FakeConnectAttempt {
  SocketAddress address;
  Duration time_limit{0};
};

// One change the shell made to the registry.
struct FakeRegistryWrite {
  enum class Kind { set_value, delete_value };
  Kind kind = Kind::set_value;
  std::string key;
  std::string name;
  RegistryValue value;  // for set_value
};

// The answer to a custom-protocol request that a test sent to a web view.
class FakeProtocolExchange {
 public:
  // Blocks until the responder was called (the response) or dropped without
  // being called (none: the request stays unanswered).
  std::optional<ProtocolResponse> wait();
  bool settled() const;
  // Used by the fake's responder: the first call settles the exchange.
  void settle(std::optional<ProtocolResponse> response);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool settled_ = false;
  std::optional<ProtocolResponse> response_;
};

class FakePlatform final : public Platform {
 public:
  FakePlatform();
  ~FakePlatform() override;
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  FakeClock& fake_clock() { return clock_; }

  // ---- Event loop --------------------------------------------------------
  // Runs `fn` on the event-loop thread and waits for it; false when the loop
  // has ended (fn did not run).
  bool run_on_loop(const std::function<void()>& fn);
  // Waits until the loop runs and has no job queued or running (returns at
  // once when called on the running loop's own thread or when the loop has
  // ended; before the loop starts it waits for the start).
  void wait_until_idle();
  // Waits until the loop is running (its ready event delivered).
  void wait_until_running();
  bool loop_running() const;
  bool loop_ended() const;
  // The code the loop returned with, once it has ended.
  std::optional<int> loop_exit_code() const;
  std::size_t posted_job_count() const;  // jobs posted so far (all time)
  // Makes spawn_thread fail with `error` (none: threads start again).
  void fail_thread_spawn(std::optional<OsError> error);
  // The (name, stack size) of every thread spawn asked for.
  std::vector<std::pair<std::string, std::size_t>> thread_spawns() const;

  // ---- Windows and web views ---------------------------------------------
  std::vector<FakeId> window_ids() const;  // in creation order, destroyed ones included
  std::optional<FakeWindowSnapshot> window(FakeId id) const;
  std::vector<FakeId> web_view_ids() const;
  std::optional<FakeWebViewSnapshot> web_view(FakeId id) const;

  // The user asks to close the window: reports close_requested; true when a
  // handler cancelled the close.
  bool request_window_close(FakeId window);
  // The user moves / resizes the window: updates the state and reports the
  // event. The state setters below change the state without an event.
  void move_window(FakeId window, PhysicalPosition position);
  void resize_window(FakeId window, PhysicalSize size);
  void set_window_flags(FakeId window, std::optional<bool> minimized,
                        std::optional<bool> maximized);
  void set_monitors(std::vector<Monitor> monitors);
  void fail_monitor_query(std::optional<OsError> error);
  // Makes the next window operation named `operation` ("show", "hide",
  // "focus", "unminimize", "inner_size", ...) fail with `error`.
  void fail_window_operation(std::string operation, OsError error);

  // Web-view events, as the engine reports them.
  NavigationDecision navigation_starting(FakeId web_view, const std::string& url);
  // The opener references handed to the handler are counted; see
  // live_engine_references().
  NewWindowResponse new_window_request(FakeId web_view, const std::string& url);
  void content_loading(FakeId web_view, const std::string& url);
  void navigation_completed(FakeId web_view, const std::string& url, bool success);
  // A web message posted by the document that the test calls `document`;
  // answers to it are recorded in the snapshot's replies under that name.
  void web_message(FakeId web_view, const std::string& source_url, const std::string& message,
                   const std::string& document = "top");
  // Sends a request to the web view's custom protocol `name`.
  std::shared_ptr<FakeProtocolExchange> protocol_request(FakeId web_view, const std::string& name,
                                                         ProtocolRequest request);
  // Engine references handed out with new-window requests and not yet released.
  int live_engine_references() const;
  // When on, navigate() behaves like an engine: it later (as a posted job)
  // reports navigation_starting and, unless cancelled, makes the URL current
  // and reports content_loading and navigation_completed(success). Off by
  // default: navigate() only records and makes the URL current.
  void set_simulate_page_loads(bool on);
  void set_web_view_runtime(std::optional<std::string> version);
  void set_custom_protocol_url_form(CustomProtocolUrlForm form);

  // ---- Menus and tray ----------------------------------------------------
  std::vector<FakeId> tray_ids() const;
  std::optional<FakeTraySnapshot> tray(FakeId id) const;
  std::optional<FakeMenuSnapshot> menu(FakeId id) const;
  std::optional<FakeMenuItemSnapshot> menu_item(FakeId id) const;
  // The live menu item with this item id (the first created), if any.
  std::optional<FakeMenuItemSnapshot> find_menu_item(const std::string& item_id) const;
  // A mouse notification on the tray icon: reports it, then opens the menu as
  // the options say (counted in menu_openings).
  void tray_pointer(FakeId tray, TrayPointerEvent event);
  // Whether the icon is shown in a notification area (a desktop without a
  // tray host shows none); true when built.
  void set_tray_shown(FakeId tray, bool shown);
  // The user chooses the live item with this id in whichever menu holds it: a
  // check item's mark flips first, then the menu's handler runs. False when no
  // menu holds such an item.
  bool activate_menu_item(const std::string& item_id);
  void fail_menu_creation(std::optional<OsError> error);
  void fail_tray_creation(std::optional<OsError> error);

  // ---- Registry ----------------------------------------------------------
  void registry_create_key(const std::string& path);
  void registry_remove_key(const std::string& path);
  void registry_set(const std::string& path, const std::string& name, RegistryValue value);
  std::optional<RegistryValue> registry_get(const std::string& path, const std::string& name) const;
  bool registry_key_exists(const std::string& path) const;
  // Opening `path` with `access` fails with `code` (until cleared with 0).
  void registry_fail_open(const std::string& path, RegistryAccess access, std::uint32_t code);
  std::vector<FakeRegistryWrite> registry_writes() const;

  // ---- Single instance ---------------------------------------------------
  // A mutex of this name is held by another process.
  void add_foreign_mutex(const std::string& name);
  // Mutex names this process holds (created and not yet released).
  std::set<std::string> held_mutexes() const;
  // A message window of another process; copy data sent to it runs `answer`
  // on the sending thread.
  void add_foreign_message_window(const std::string& class_name, const std::string& title,
                                  CopyDataHandler answer);
  std::vector<FakeCopyDataRecord> sent_copy_data() const;
  // Message windows this process has created and not destroyed: (class, title).
  std::vector<std::pair<std::string, std::string>> message_windows() const;
  // Another process sends copy data to this process's message window found by
  // class and title: runs its handler on the loop thread. None when there is
  // no such window.
  std::optional<std::intptr_t> deliver_copy_data(const std::string& class_name,
                                                 const std::string& title, std::uint64_t data_id,
                                                 std::vector<std::uint8_t> bytes);

  // ---- Dialogs and toasts ------------------------------------------------
  // Answers for the next dialogs, in order; a dialog with no queued answer
  // stays open until answer_dialog().
  void queue_dialog_answer(OsResult<int> answer);
  void answer_dialog(std::size_t index, OsResult<int> answer);
  std::vector<FakeDialogRecord> dialogs() const;
  // Waits until at least `count` dialogs have been shown.
  void wait_for_dialogs(std::size_t count);
  std::vector<FakeToastRecord> toasts() const;
  void fail_toasts(std::optional<OsError> error);

  // ---- Launching ---------------------------------------------------------
  std::vector<ShellExecuteRequest> shell_executes() const;
  void fail_shell_execute(std::optional<OsError> error);
  std::vector<std::string> opened_urls() const;
  void fail_url_launch(std::optional<OsError> error);

  // ---- Network -----------------------------------------------------------
  // Unset hosts fail to resolve with OS_ERROR_WSA_HOST_NOT_FOUND.
  void set_resolution(const std::string& host, std::uint16_t port,
                      OsResult<std::vector<SocketAddress>> result);
  // Unset addresses fail with OS_ERROR_WSA_CONNECTION_REFUSED.
  void set_connect_result(const SocketAddress& address, ConnectResult result);
  std::vector<std::pair<std::string, std::uint16_t>> resolutions() const;
  std::vector<FakeConnectAttempt> connect_attempts() const;

  // ---- Folders and process -----------------------------------------------
  // Unset folders fail with OS_ERROR_FILE_NOT_FOUND.
  void set_known_folder(KnownFolder folder, OsResult<std::filesystem::path> path);
  void set_temp_folder(OsResult<std::filesystem::path> path);
  void set_executable_path(OsResult<std::filesystem::path> path);
  // Arguments given as texts count as converted without loss.
  void set_command_line(std::vector<std::string> arguments);
  // Arguments with how each became text (a lossy one stands for a system
  // argument that was not valid Unicode text).
  void set_command_line_arguments(std::vector<CommandLineArgument> arguments);
  void set_current_directory(OsResult<std::string> directory);
  void set_os_version(OsVersion version);
  // Unset: none.
  void set_user_default_ui_language(std::optional<std::string> language);

  // Everything the shell asked of the platform, one line per call, in order
  // ("window 1 show", "web_view 2 navigate https://...", "tray 1 create", ...).
  std::vector<std::string> actions() const;

 protected:
  std::string_view layer_name_impl() const override { return "fake"; }
  int run_event_loop_impl(RunEventSink sink) override;
  bool request_exit_impl(int exit_code) override;
  bool post_to_event_loop_impl(std::function<void()> job) override;
  bool is_event_loop_thread_impl() const override;
  void run_nested_event_loop_impl(const std::function<bool()>& done) override;
  [[noreturn]] void exit_process_impl(int exit_code) override;
  OsResult<std::unique_ptr<PlatformThread>> spawn_thread_impl(const std::string& name,
                                                              std::size_t stack_size,
                                                              std::function<void()> body) override;
  Clock& clock_impl() override { return clock_; }

  OsResult<std::unique_ptr<NativeWindow>> create_window_impl(const WindowOptions& options,
                                                             WindowEventHandler on_event) override;
  OsResult<std::unique_ptr<NativeWebView>> create_web_view_impl(NativeWindow& window,
                                                                const WebViewOptions& options,
                                                                WebViewHandlers handlers) override;
  std::optional<std::string> web_view_runtime_version_impl() override;
  CustomProtocolUrlForm custom_protocol_url_form_impl() const override;
  OsResult<std::vector<Monitor>> available_monitors_impl() override;

  OsResult<std::shared_ptr<NativeMenuItem>> create_menu_item_impl(
      const MenuItemOptions& options) override;
  OsResult<std::shared_ptr<NativeMenu>> create_menu_impl(
      const std::vector<std::shared_ptr<NativeMenuItem>>& items,
      MenuActivationHandler on_activate) override;
  OsResult<std::unique_ptr<NativeTrayIcon>> create_tray_icon_impl(
      const TrayIconOptions& options, std::shared_ptr<NativeMenu> menu,
      TrayPointerHandler on_pointer) override;

  OsResult<std::unique_ptr<RegistryKey>> open_registry_key_impl(std::string_view path,
                                                                RegistryAccess access) override;

  OsResult<NamedMutexResult> create_named_mutex_impl(std::string_view name) override;
  OsResult<std::unique_ptr<MessageWindow>> create_message_window_impl(
      std::string_view class_name, std::string_view title, CopyDataHandler on_copy_data) override;
  std::optional<MessageWindowAddress> find_message_window_impl(std::string_view class_name,
                                                               std::string_view title) override;
  OsResult<std::intptr_t> send_copy_data_impl(const MessageWindowAddress& to, std::uint64_t data_id,
                                              std::span<const std::uint8_t> bytes) override;

  OsResult<int> show_task_dialog_impl(const TaskDialogConfig& config) override;
  OsResult<void> show_toast_impl(std::string_view app_id, std::string_view toast_xml) override;
  OsResult<void> shell_execute_impl(const ShellExecuteRequest& request) override;
  OsResult<void> open_url_with_default_handler_impl(std::string_view url) override;
  OsResult<std::vector<SocketAddress>> resolve_host_port_impl(std::string_view host,
                                                              std::uint16_t port) override;
  ConnectResult connect_with_time_limit_impl(const SocketAddress& address,
                                             Duration time_limit) override;
  OsResult<std::filesystem::path> known_folder_impl(KnownFolder folder) override;
  OsResult<std::filesystem::path> temp_folder_impl() override;
  OsResult<std::filesystem::path> current_executable_path_impl() override;
  std::vector<CommandLineArgument> command_line_impl() override;
  OsResult<std::string> current_directory_impl() override;
  OsVersion os_version_impl() override;
  std::optional<std::string> user_default_ui_language_impl() override;

 public:
  // Shared state of the fake's native objects (an implementation detail the
  // objects in fake_platform.cpp reach through).
  struct State;

 private:
  FakeClock clock_;
  std::shared_ptr<State> state_;
};

}  // namespace corvelle::platform::fake
