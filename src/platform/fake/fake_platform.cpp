/*
 * Implements an in-memory Platform for tests. Every fake native object holds a shared_ptr to one
 * State behind a single mutex, where it keeps a snapshot and appends lines to an action log. Tests
 * read copies of these, inject one-shot or standing failures, and raise native events through
 * run_on_loop, which runs the shell's handlers on the event-loop thread and blocks until they
 * return. Handlers are copied under the lock and called after it is released, so they may call
 * back into the platform. FakeClock moves only when advance() is called.
 */
#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "support/ascii.h"

namespace corvelle::platform::fake {

namespace {

// Errors raised by the fake's own checks carry code 0 and only a message.
OsError fake_error(std::string message) { return OsError{0, std::move(message)}; }

}  // namespace

// ---------------------------------------------------------------------------
// FakeClock

void FakeClock::advance(Duration by) {
  // target is fixed once, yet a callback may set a timer at or before it, and the loop then fires
  // that too. Example: now 0, advance(10 s), timers at 3 s and 8 s, and the 3 s callback sets one
  // at 6 s. Rounds fire 3 s, 6 s and 8 s, running the settle hooks after each, and now ends at 10
  // s.
  Instant target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + by;
  }
  for (;;) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      // The earliest pending deadline within reach; all timers set for that
      // very deadline fire together, in the order they were set.
      auto earliest =
          std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
            // Deadline first, then id, which grows with each call_at, so ties fire in the order
            // the timers were set.
            return a.deadline < b.deadline || (a.deadline == b.deadline && a.id < b.id);
          });
      if (earliest == timers_.end() || earliest->deadline > target) break;
      Instant deadline = earliest->deadline;
      // now_ never moves backwards: a timer set for a deadline already passed fires in this round
      // without changing now_.
      if (deadline > now_) now_ = deadline;
      std::vector<Timer> remaining;
      std::vector<Timer> fired;
      // Every timer due by the new now_ fires in this round, overdue ones included, and all of
      // them leave timers_ before any callback runs.
      for (auto& timer : timers_) {
        (timer.deadline <= now_ ? fired : remaining).push_back(std::move(timer));
      }
      timers_ = std::move(remaining);
      std::sort(fired.begin(), fired.end(), [](const Timer& a, const Timer& b) {
        return a.deadline < b.deadline || (a.deadline == b.deadline && a.id < b.id);
      });
      for (auto& timer : fired) due.push_back(std::move(timer.due));
    }
    // Callbacks and settle hooks run without the lock, so they may call call_at or cancel. A timer
    // cancelled now, after being moved into due, still runs.
    for (auto& fn : due) fn();
    run_settle_hooks();
  }
  std::lock_guard lock(mutex_);
  // With no more deadlines in reach, now jumps to target; a negative step leaves now unchanged.
  if (target > now_) now_ = target;
}

// Sorted deadlines of the pending timers, duplicates kept.
std::vector<Instant> FakeClock::pending_deadlines() const {
  std::lock_guard lock(mutex_);
  std::vector<Instant> out;
  for (const auto& timer : timers_) out.push_back(timer.deadline);
  std::sort(out.begin(), out.end());
  return out;
}

// Blocks until at least count timers are pending. Only call_at_impl notifies, which suffices
// because a cancel can only lower the count.
void FakeClock::wait_for_pending_timers(std::size_t count) const {
  std::unique_lock lock(mutex_);
  timers_changed_.wait(lock, [&] { return timers_.size() >= count; });
}

Instant FakeClock::now_impl() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::uint64_t FakeClock::call_at_impl(Instant deadline, std::function<void()> due) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  timers_.push_back(Timer{deadline, id, std::move(due)});
  timers_changed_.notify_all();
  return id;
}

// Removes a pending timer only; unlike SteadyClock it never waits for a callback that is running.
void FakeClock::cancel_impl(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(timers_, [id](const Timer& timer) { return timer.id == id; });
}

// ---------------------------------------------------------------------------
// FakeProtocolExchange

std::optional<ProtocolResponse> FakeProtocolExchange::wait() {
  std::unique_lock lock(mutex_);
  // Blocks until the exchange is settled; none means it ended unanswered.
  changed_.wait(lock, [&] { return settled_; });
  return response_;
}

bool FakeProtocolExchange::settled() const {
  std::lock_guard lock(mutex_);
  return settled_;
}

void FakeProtocolExchange::settle(std::optional<ProtocolResponse> response) {
  {
    std::lock_guard lock(mutex_);
    // The first settle wins: a response that comes after the guard settled the exchange
    // unanswered, or any second answer, is ignored.
    if (settled_) return;
    settled_ = true;
    response_ = std::move(response);
  }
  changed_.notify_all();
}

// ---------------------------------------------------------------------------
// Shared state

struct FakePlatform::State {
  mutable std::mutex mutex;
  std::condition_variable changed;

  // Event loop.
  std::deque<std::function<void()>> jobs;
  // The thread that counts as the loop's: the constructing thread until run_event_loop starts, and
  // none once the loop has ended.
  std::thread::id loop_thread;
  bool loop_started = false;
  bool loop_running = false;
  bool loop_ended = false;
  // Set while a job, the ready event or the exit event runs, so wait_until_idle does not take a
  // momentarily empty queue for idleness.
  bool job_running = false;
  bool exit_requested = false;
  int exit_code = 0;
  std::optional<int> loop_exit_code;
  // Jobs accepted by post_to_event_loop_impl, counted even when later dropped unrun.
  std::size_t posted_jobs = 0;

  // The action log: one line per recorded operation, in order, for tests to compare.
  std::vector<std::string> actions;
  // One counter for windows, web views, menu items, menus, trays and message windows, so a FakeId
  // is unique across all of them.
  FakeId next_id = 1;
  std::optional<OsError> thread_failure;
  std::vector<std::pair<std::string, std::size_t>> thread_spawns;

  // Windows and web views.
  struct WindowEntry {
    FakeWindowSnapshot snapshot;
    WindowEventHandler handler;
  };
  std::map<FakeId, WindowEntry> windows;
  // Creation order, kept beside the map; entries stay after destruction, with destroyed set.
  std::vector<FakeId> window_order;
  struct WebViewEntry {
    FakeWebViewSnapshot snapshot;
    WebViewHandlers handlers;
  };
  std::map<FakeId, WebViewEntry> web_views;
  std::vector<FakeId> web_view_order;
  // Operation name -> error. Each entry fails one call, so adding the same name twice fails two
  // calls.
  std::multimap<std::string, OsError> failing_window_operations;
  // One 1920x1080 monitor at scale 1.0 until a test calls set_monitors; window creation reads the
  // first entry.
  std::vector<Monitor> monitors{Monitor{"\\\\.\\DISPLAY1", {0, 0}, {1920, 1080}, 1.0}};
  std::optional<OsError> monitor_failure;
  bool simulate_page_loads = false;
  // A runtime is present by default, so web view creation succeeds until a test sets none.
  std::optional<std::string> web_view_runtime = std::string("143.0.3650.58");
  CustomProtocolUrlForm protocol_form = CustomProtocolUrlForm::http_localhost_subdomain;
  // EngineReferences handed to new-window handlers and not yet released.
  int live_engine_references = 0;

  // Menus and tray.
  struct ItemEntry {
    FakeMenuItemSnapshot snapshot;
    std::optional<FakeId> menu;
  };
  std::map<FakeId, ItemEntry> items;
  struct MenuEntry {
    FakeMenuSnapshot snapshot;
    MenuActivationHandler handler;
  };
  std::map<FakeId, MenuEntry> menus;
  struct TrayEntry {
    FakeTraySnapshot snapshot;
    TrayPointerHandler handler;
  };
  std::map<FakeId, TrayEntry> trays;
  std::vector<FakeId> tray_order;
  std::optional<OsError> menu_failure;
  std::optional<OsError> tray_failure;

  // Registry: key (lower case) -> value name (lower case) -> (name, value).
  struct Key {
    std::string path;
    std::map<std::string, std::pair<std::string, RegistryValue>> values;
  };
  // Keyed by the lower-cased path; Key::path keeps the spelling of the first creation, for log
  // lines and recorded writes.
  std::map<std::string, Key> keys;
  // (lower-cased path, access as a number) -> error code that open_registry_key_impl returns.
  std::map<std::pair<std::string, std::uint32_t>, std::uint32_t> open_failures;
  std::vector<FakeRegistryWrite> registry_writes;

  // Single instance.
  std::set<std::string> foreign_mutexes;
  // foreign_mutexes holds names another process holds: creating one reports already_existed
  // without ownership. held_mutexes holds names this process created first; each FakeNamedMutex
  // that owns its name removes one entry when destroyed.
  std::multiset<std::string> held_mutexes;
  struct MessageWindowEntry {
    FakeId id;
    std::string class_name;
    std::string title;
    CopyDataHandler handler;
    // Foreign entries stand for other processes' windows: their handler runs on the sender's
    // thread, and message_windows() leaves them out.
    bool foreign;
  };
  std::vector<MessageWindowEntry> message_windows;
  std::vector<FakeCopyDataRecord> sent_copy_data;

  // Dialogs, toasts, launches.
  std::deque<OsResult<int>> dialog_answers;
  std::vector<FakeDialogRecord> dialogs;
  std::vector<FakeToastRecord> toasts;
  std::optional<OsError> toast_failure;
  std::vector<ShellExecuteRequest> shell_executes;
  std::optional<OsError> shell_execute_failure;
  std::vector<std::string> opened_urls;
  std::optional<OsError> url_launch_failure;

  // Network.
  std::map<std::pair<std::string, std::uint16_t>, OsResult<std::vector<SocketAddress>>> resolutions;
  std::vector<std::pair<std::string, std::uint16_t>> resolution_log;
  std::vector<std::pair<SocketAddress, ConnectResult>> connect_results;
  std::vector<FakeConnectAttempt> connect_attempts;

  // Folders and process.
  std::map<KnownFolder, OsResult<std::filesystem::path>> known_folders;
  // No temp folder by default: the lookup fails with file not found until set_temp_folder.
  OsResult<std::filesystem::path> temp_folder = make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
  OsResult<std::filesystem::path> executable_path =
      std::filesystem::path("C:\\Program Files\\Corvelle\\Corvelle.exe");
  std::vector<CommandLineArgument> command_line{{"C:\\Program Files\\Corvelle\\Corvelle.exe"}};
  OsResult<std::string> current_directory = std::string("C:\\Users\\user");
  OsVersion os_version{10, 0, 19045};
  std::optional<std::string> user_default_ui_language;

  void log(std::string line) { actions.push_back(std::move(line)); }

  // A one-shot failure of a window operation, if one is set.
  std::optional<OsError> take_window_failure(const std::string& operation) {
    // One-shot: the entry found is erased, so the next call of that operation succeeds unless
    // another entry remains.
    auto it = failing_window_operations.find(operation);
    if (it == failing_window_operations.end()) return std::nullopt;
    OsError error = it->second;
    failing_window_operations.erase(it);
    return error;
  }
};

using State = FakePlatform::State;

// ---------------------------------------------------------------------------
// Native objects

namespace {

// Each operation takes the State lock, consumes any failure injected for its operation name, then
// changes or reads the snapshot stored under windows[id_].
class FakeWindow final : public NativeWindow {
 public:
  FakeWindow(std::shared_ptr<State> state, FakeId id) : state_(std::move(state)), id_(id) {}
  // The entry stays in windows, marked destroyed and hidden with its handler dropped. Tests can
  // still read the final snapshot, and later events are not delivered.
  ~FakeWindow() override {
    std::lock_guard lock(state_->mutex);
    auto& entry = state_->windows.at(id_);
    entry.snapshot.destroyed = true;
    entry.snapshot.visible = false;
    entry.handler = nullptr;
    state_->log("window " + std::to_string(id_) + " destroy");
  }
  FakeId id() const { return id_; }

 protected:
  OsResult<void> show_impl() override {
    // Showing does not focus; hiding clears focus as well.
    return change("show", [](FakeWindowSnapshot& w) { w.visible = true; });
  }
  OsResult<void> hide_impl() override {
    return change("hide", [](FakeWindowSnapshot& w) {
      w.visible = false;
      w.focused = false;
    });
  }
  OsResult<void> minimize_impl() override {
    return change("minimize", [](FakeWindowSnapshot& w) { w.minimized = true; });
  }
  OsResult<void> unminimize_impl() override {
    return change("unminimize", [](FakeWindowSnapshot& w) { w.minimized = false; });
  }
  OsResult<void> maximize_impl() override {
    return change("maximize", [](FakeWindowSnapshot& w) { w.maximized = true; });
  }
  OsResult<void> unmaximize_impl() override {
    return change("unmaximize", [](FakeWindowSnapshot& w) { w.maximized = false; });
  }
  OsResult<void> focus_impl() override {
    return change("focus", [](FakeWindowSnapshot& w) { w.focused = true; });
  }
  OsResult<void> set_fullscreen_impl(bool fullscreen) override {
    // The log line carries the argument, but the failure is looked up under the bare name, so one
    // injected set_fullscreen failure matches either value.
    return change(
        std::string("set_fullscreen ") + (fullscreen ? "true" : "false"),
        [=](FakeWindowSnapshot& w) { w.fullscreen = fullscreen; }, "set_fullscreen");
  }
  OsResult<void> set_decorations_impl(bool decorations) override {
    return change(
        std::string("set_decorations ") + (decorations ? "true" : "false"),
        [=](FakeWindowSnapshot& w) { w.decorated = decorations; }, "set_decorations");
  }
  OsResult<void> set_title_impl(const std::string& title) override {
    return change(
        "set_title " + title, [&](FakeWindowSnapshot& w) { w.title = title; }, "set_title");
  }
  // Queries consume an injected failure too, and log nothing.
  OsResult<PhysicalPosition> outer_position_impl() const override {
    return query<PhysicalPosition>("outer_position",
                                   [](const FakeWindowSnapshot& w) { return w.position; });
  }
  OsResult<void> set_outer_position_impl(PhysicalPosition p) override {
    return change(
        "set_outer_position " + std::to_string(p.x) + "," + std::to_string(p.y),
        [=](FakeWindowSnapshot& w) { w.position = p; }, "set_outer_position");
  }
  OsResult<PhysicalSize> inner_size_impl() const override {
    return query<PhysicalSize>("inner_size",
                               [](const FakeWindowSnapshot& w) { return w.inner_size; });
  }
  OsResult<void> set_inner_size_impl(PhysicalSize s) override {
    return change(
        "set_inner_size " + std::to_string(s.width) + "x" + std::to_string(s.height),
        [=](FakeWindowSnapshot& w) { w.inner_size = s; }, "set_inner_size");
  }
  OsResult<double> scale_factor_impl() const override {
    return query<double>("scale_factor",
                         [](const FakeWindowSnapshot& w) { return w.scale_factor; });
  }
  OsResult<bool> is_maximized_impl() const override {
    return query<bool>("is_maximized", [](const FakeWindowSnapshot& w) { return w.maximized; });
  }
  OsResult<bool> is_minimized_impl() const override {
    return query<bool>("is_minimized", [](const FakeWindowSnapshot& w) { return w.minimized; });
  }
  OsResult<bool> is_visible_impl() const override {
    return query<bool>("is_visible", [](const FakeWindowSnapshot& w) { return w.visible; });
  }
  OsResult<bool> is_decorated_impl() const override {
    return query<bool>("is_decorated", [](const FakeWindowSnapshot& w) { return w.decorated; });
  }
  OsResult<bool> is_fullscreen_impl() const override {
    return query<bool>("is_fullscreen", [](const FakeWindowSnapshot& w) { return w.fullscreen; });
  }

 private:
  // On an injected failure the snapshot is left as it was and the log line ends in "(failed)".
  // Otherwise apply runs under the lock before the line is logged.
  template <class F>
  OsResult<void> change(const std::string& action, F&& apply, const std::string& operation = "") {
    std::lock_guard lock(state_->mutex);
    // Without an explicit operation, the action text itself is the failure key, e.g. "show" or
    // "hide".
    const std::string& op = operation.empty() ? action : operation;
    if (auto failure = state_->take_window_failure(op)) {
      state_->log("window " + std::to_string(id_) + " " + action + " (failed)");
      return make_error(*failure);
    }
    apply(state_->windows.at(id_).snapshot);
    state_->log("window " + std::to_string(id_) + " " + action);
    return Ok{};
  }
  template <class T, class F>
  OsResult<T> query(const std::string& operation, F&& read) const {
    std::lock_guard lock(state_->mutex);
    if (auto failure = state_->take_window_failure(operation)) return make_error(*failure);
    return read(state_->windows.at(id_).snapshot);
  }

  std::shared_ptr<State> state_;
  FakeId id_;
};

class FakeWebView final : public NativeWebView {
 public:
  FakeWebView(std::shared_ptr<State> state, FakeId id, FakePlatform* platform)
      : state_(std::move(state)), id_(id), platform_(platform) {}
  // Handlers are reset, so simulated or test-raised events for this id are dropped after
  // destruction.
  ~FakeWebView() override {
    std::lock_guard lock(state_->mutex);
    auto& entry = state_->web_views.at(id_);
    entry.snapshot.destroyed = true;
    entry.handlers = WebViewHandlers{};
    state_->log("web_view " + std::to_string(id_) + " destroy");
  }

 protected:
  // Records the URL. Without simulated loads current_url changes at once; with them, it changes
  // only when content_loading runs.
  OsResult<void> navigate_impl(const std::string& url) override {
    bool simulate = false;
    {
      std::lock_guard lock(state_->mutex);
      if (auto failure = state_->take_window_failure("navigate")) return make_error(*failure);
      auto& snapshot = state_->web_views.at(id_).snapshot;
      snapshot.navigations.push_back(url);
      state_->log("web_view " + std::to_string(id_) + " navigate " + url);
      simulate = state_->simulate_page_loads;
      if (!simulate) snapshot.current_url = url;
    }
    // The simulated load is posted after the lock is released and runs later on the loop thread.
    // It raises navigation_starting, and only on proceed content_loading and a successful
    // navigation_completed. A cancelled navigation leaves current_url unchanged, and a post
    // refused after the loop ended is ignored.
    if (simulate) {
      FakeId id = id_;
      FakePlatform* platform = platform_;
      (void)platform->post_to_event_loop([platform, id, url] {
        if (platform->navigation_starting(id, url) == NavigationDecision::proceed) {
          platform->content_loading(id, url);
          platform->navigation_completed(id, url, true);
        }
      });
    }
    return Ok{};
  }
  OsResult<void> reload_impl() override {
    std::lock_guard lock(state_->mutex);
    if (auto failure = state_->take_window_failure("reload")) return make_error(*failure);
    // Counts reloads; no page load is simulated for them.
    state_->web_views.at(id_).snapshot.reloads++;
    state_->log("web_view " + std::to_string(id_) + " reload");
    return Ok{};
  }
  OsResult<void> evaluate_script_impl(const std::string& script) override {
    std::lock_guard lock(state_->mutex);
    if (auto failure = state_->take_window_failure("evaluate_script")) return make_error(*failure);
    state_->web_views.at(id_).snapshot.scripts.push_back(script);
    state_->log("web_view " + std::to_string(id_) + " script " + script);
    return Ok{};
  }
  OsResult<std::string> current_url_impl() const override {
    std::lock_guard lock(state_->mutex);
    if (auto failure = state_->take_window_failure("current_url")) return make_error(*failure);
    // Consumes a "current_url" failure before reading; the value is whatever navigate or
    // content_loading last stored.
    return state_->web_views.at(id_).snapshot.current_url;
  }
  OsResult<void> go_back_impl() override {
    std::lock_guard lock(state_->mutex);
    if (auto failure = state_->take_window_failure("go_back")) return make_error(*failure);
    // Back and forward only count calls; current_url is not changed.
    state_->web_views.at(id_).snapshot.backs++;
    state_->log("web_view " + std::to_string(id_) + " go_back");
    return Ok{};
  }
  OsResult<void> go_forward_impl() override {
    std::lock_guard lock(state_->mutex);
    if (auto failure = state_->take_window_failure("go_forward")) return make_error(*failure);
    state_->web_views.at(id_).snapshot.forwards++;
    state_->log("web_view " + std::to_string(id_) + " go_forward");
    return Ok{};
  }

 private:
  std::shared_ptr<State> state_;
  FakeId id_;
  FakePlatform* platform_;
};

class FakeMenuItem final : public NativeMenuItem {
 public:
  FakeMenuItem(std::shared_ptr<State> state, FakeId id, MenuItemKind kind, std::string item_id)
      : state_(std::move(state)), id_(id), kind_(kind), item_id_(std::move(item_id)) {}
  // Marks the item destroyed only; it stays in items and keeps its link to a menu.
  ~FakeMenuItem() override {
    std::lock_guard lock(state_->mutex);
    state_->items.at(id_).snapshot.destroyed = true;
  }
  FakeId id() const { return id_; }

 protected:
  MenuItemKind kind_impl() const override { return kind_; }
  const std::string& id_impl() const override { return item_id_; }
  OsResult<bool> is_checked_impl() const override {
    std::lock_guard lock(state_->mutex);
    return state_->items.at(id_).snapshot.checked;
  }
  OsResult<void> set_checked_impl(bool checked) override {
    std::lock_guard lock(state_->mutex);
    // Only check items store the state, but every call is logged, so a test also sees attempts on
    // other kinds.
    if (kind_ == MenuItemKind::check) state_->items.at(id_).snapshot.checked = checked;
    state_->log("menu_item " + item_id_ + " set_checked " + (checked ? "true" : "false"));
    return Ok{};
  }
  OsResult<void> set_text_impl(const std::string& text) override {
    std::lock_guard lock(state_->mutex);
    // Text and enabled changes are stored without a log line.
    state_->items.at(id_).snapshot.text = text;
    return Ok{};
  }
  OsResult<void> set_enabled_impl(bool enabled) override {
    std::lock_guard lock(state_->mutex);
    state_->items.at(id_).snapshot.enabled = enabled;
    return Ok{};
  }

 private:
  std::shared_ptr<State> state_;
  FakeId id_;
  MenuItemKind kind_;
  std::string item_id_;
};

class FakeMenu final : public NativeMenu {
 public:
  FakeMenu(std::shared_ptr<State> state, FakeId id,
           std::vector<std::shared_ptr<NativeMenuItem>> items)
      : state_(std::move(state)), id_(id), items_(std::move(items)) {}
  // Marks the menu destroyed and drops its activation handler; activate_menu_item skips items of a
  // destroyed menu. The items' links to this menu are kept.
  ~FakeMenu() override {
    std::lock_guard lock(state_->mutex);
    auto& entry = state_->menus.at(id_);
    entry.snapshot.destroyed = true;
    entry.handler = nullptr;
    state_->log("menu " + std::to_string(id_) + " destroy");
  }
  FakeId id() const { return id_; }

 protected:
  std::size_t item_count_impl() const override { return items_.size(); }

 private:
  std::shared_ptr<State> state_;
  FakeId id_;
  std::vector<std::shared_ptr<NativeMenuItem>> items_;  // the menu keeps its items
};

class FakeTrayIcon final : public NativeTrayIcon {
 public:
  FakeTrayIcon(std::shared_ptr<State> state, FakeId id, std::shared_ptr<NativeMenu> menu)
      : state_(std::move(state)), id_(id), menu_(std::move(menu)) {}
  ~FakeTrayIcon() override {
    std::lock_guard lock(state_->mutex);
    auto& entry = state_->trays.at(id_);
    entry.snapshot.destroyed = true;
    entry.handler = nullptr;
    state_->log("tray " + std::to_string(id_) + " destroy");
  }

 protected:
  OsResult<void> set_image_impl(const std::optional<RgbaImage>& image) override {
    std::lock_guard lock(state_->mutex);
    state_->trays.at(id_).snapshot.options.image = image;
    return Ok{};
  }
  OsResult<void> set_tooltip_impl(const std::optional<std::string>& tooltip) override {
    std::lock_guard lock(state_->mutex);
    state_->trays.at(id_).snapshot.options.tooltip = tooltip;
    return Ok{};
  }
  OsResult<void> set_menu_impl(std::shared_ptr<NativeMenu> menu) override {
    std::lock_guard lock(state_->mutex);
    // A menu from another platform, or none, is held but recorded as no menu, so tray_pointer
    // opens nothing.
    auto* fake = dynamic_cast<FakeMenu*>(menu.get());
    state_->trays.at(id_).snapshot.menu =
        fake ? std::optional<FakeId>(fake->id()) : std::optional<FakeId>();
    menu_ = std::move(menu);
    return Ok{};
  }
  OsResult<void> set_left_click_opens_menu_impl(bool opens) override {
    std::lock_guard lock(state_->mutex);
    state_->trays.at(id_).snapshot.options.left_click_opens_menu = opens;
    return Ok{};
  }
  // Reads the flag that only set_tray_shown changes.
  bool is_shown_impl() const override {
    std::lock_guard lock(state_->mutex);
    return state_->trays.at(id_).snapshot.shown;
  }

 private:
  std::shared_ptr<State> state_;
  FakeId id_;
  std::shared_ptr<NativeMenu> menu_;
};

class FakeRegistryKey final : public RegistryKey {
 public:
  FakeRegistryKey(std::shared_ptr<State> state, std::string key, RegistryAccess access)
      : state_(std::move(state)), key_(std::move(key)), access_(access) {}

 protected:
  // The key is looked up by its lower-cased path on each call, so one removed with
  // registry_remove_key after opening gives file not found. Value names match case-insensitively.
  OsResult<RegistryValue> query_value_impl(std::string_view name) const override {
    std::lock_guard lock(state_->mutex);
    auto key = state_->keys.find(key_);
    if (key == state_->keys.end()) return make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
    auto value = key->second.values.find(ascii::lowered(name));
    if (value == key->second.values.end()) return make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
    return value->second.second;
  }
  // Writes need set_value access. The stored name takes the spelling of the latest write: setting
  // "Foo" and then "FOO" keeps one value named "FOO".
  OsResult<void> set_value_impl(std::string_view name, const RegistryValue& value) override {
    std::lock_guard lock(state_->mutex);
    if (access_ != RegistryAccess::set_value) return make_error(os_error(OS_ERROR_ACCESS_DENIED));
    auto key = state_->keys.find(key_);
    if (key == state_->keys.end()) return make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
    key->second.values[ascii::lowered(name)] = {std::string(name), value};
    state_->registry_writes.push_back(FakeRegistryWrite{
        FakeRegistryWrite::Kind::set_value, key->second.path, std::string(name), value});
    state_->log("registry set " + key->second.path + "\\" + std::string(name));
    return Ok{};
  }
  OsResult<void> delete_value_impl(std::string_view name) override {
    std::lock_guard lock(state_->mutex);
    if (access_ != RegistryAccess::set_value) return make_error(os_error(OS_ERROR_ACCESS_DENIED));
    auto key = state_->keys.find(key_);
    if (key == state_->keys.end()) return make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
    // Deleting a missing value fails; only successful writes and deletes go into registry_writes.
    if (key->second.values.erase(ascii::lowered(name)) == 0) {
      return make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
    }
    state_->registry_writes.push_back(FakeRegistryWrite{
        FakeRegistryWrite::Kind::delete_value, key->second.path, std::string(name), {}});
    state_->log("registry delete " + key->second.path + "\\" + std::string(name));
    return Ok{};
  }

 private:
  std::shared_ptr<State> state_;
  std::string key_;  // lower case
  RegistryAccess access_;
};

class FakeNamedMutex final : public NamedMutex {
 public:
  FakeNamedMutex(std::shared_ptr<State> state, std::string name, bool owned)
      : state_(std::move(state)), name_(std::move(name)), owned_(owned) {}
  ~FakeNamedMutex() override {
    std::lock_guard lock(state_->mutex);
    // Only the instance that owns the name releases one held entry; one that found the name
    // existing only logs.
    if (owned_) {
      auto it = state_->held_mutexes.find(name_);
      if (it != state_->held_mutexes.end()) state_->held_mutexes.erase(it);
    }
    state_->log("mutex release " + name_);
  }

 private:
  std::shared_ptr<State> state_;
  std::string name_;
  bool owned_;
};

class FakeMessageWindow final : public MessageWindow {
 public:
  FakeMessageWindow(std::shared_ptr<State> state, FakeId id) : state_(std::move(state)), id_(id) {}
  // Removing the entry makes find_message_window stop finding the window and send_copy_data to it
  // fail with an invalid handle.
  ~FakeMessageWindow() override {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->message_windows,
                  [&](const State::MessageWindowEntry& entry) { return entry.id == id_; });
    state_->log("message_window " + std::to_string(id_) + " destroy");
  }

 private:
  std::shared_ptr<State> state_;
  FakeId id_;
};

// Settles a protocol exchange unanswered when the last copy of its responder
// is dropped without an answer.
struct ResponderGuard {
  std::shared_ptr<FakeProtocolExchange> exchange;
  // Every copy of the responder shares this guard. When the last copy is destroyed the exchange is
  // settled unanswered, which is ignored if a response settled it first.
  ~ResponderGuard() { exchange->settle(std::nullopt); }
};

}  // namespace

// ---------------------------------------------------------------------------
// FakePlatform

FakePlatform::FakePlatform() : state_(std::make_shared<State>()) {
  // Until run_event_loop starts, the constructing thread counts as the loop thread, so run_on_loop
  // and the event helpers run inline there.
  state_->loop_thread = std::this_thread::get_id();
}

FakePlatform::~FakePlatform() = default;

// Event loop ------------------------------------------------------------------

int FakePlatform::run_event_loop_impl(RunEventSink sink) {
  {
    std::lock_guard lock(state_->mutex);
    // Unlike EventLoopCore, a second run is a test error and aborts the process.
    if (state_->loop_started) {
      std::fprintf(stderr, "fake platform: run_event_loop called twice\n");
      std::abort();
    }
    state_->loop_started = true;
    state_->loop_thread = std::this_thread::get_id();
    // The ready event counts as a running job, so wait_until_idle waits past it.
    state_->job_running = true;
  }
  // The sink is called without a guard, so an exception it throws propagates out of this call.
  if (sink) sink(PlatformRunEvent{RunEventKind::ready, 0});
  {
    std::lock_guard lock(state_->mutex);
    // Only now does wait_until_running return; jobs posted before stay queued until the loop
    // below.
    state_->loop_running = true;
    state_->job_running = false;
  }
  state_->changed.notify_all();
  int code = 0;
  for (;;) {
    std::unique_lock lock(state_->mutex);
    // Jobs take precedence over an exit, which is seen only once the queue is empty, so jobs
    // posted by jobs also run first. Example: exit requested while A and B are queued, and A posts
    // C: A, B and C run, then the exit event.
    state_->changed.wait(lock, [&] { return !state_->jobs.empty() || state_->exit_requested; });
    if (!state_->jobs.empty()) {
      auto job = std::move(state_->jobs.front());
      state_->jobs.pop_front();
      state_->job_running = true;
      lock.unlock();
      job();
      // The job's captures are destroyed before job_running clears, so idleness is reported only
      // after they are gone.
      job = nullptr;
      lock.lock();
      state_->job_running = false;
      lock.unlock();
      state_->changed.notify_all();
      continue;
    }
    code = state_->exit_code;
    // The exit event also counts as running.
    state_->job_running = true;
    break;
  }
  if (sink) sink(PlatformRunEvent{RunEventKind::exit, code});
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->loop_ended = true;
    state_->loop_running = false;
    // No thread is the event-loop thread any more (a later thread could get
    // the ended one's id).
    state_->loop_thread = std::thread::id();
    state_->job_running = false;
    state_->loop_exit_code = code;
    // Jobs still queued after the exit are dropped unrun. Destroying them outside the lock breaks
    // the promise of any run_on_loop waiting on one, which then returns false.
    dropped.swap(state_->jobs);
    state_->log("event_loop exit " + std::to_string(code));
  }
  dropped.clear();
  state_->changed.notify_all();
  return code;
}

bool FakePlatform::request_exit_impl(int exit_code) {
  {
    std::lock_guard lock(state_->mutex);
    // A request before the loop starts is kept: the loop then runs the ready event and the queued
    // jobs, and exits. Only the first code is kept, but every call is logged.
    if (state_->loop_ended) return false;
    if (!state_->exit_requested) {
      state_->exit_requested = true;
      state_->exit_code = exit_code;
    }
    state_->log("event_loop request_exit " + std::to_string(exit_code));
  }
  state_->changed.notify_all();
  return true;
}

bool FakePlatform::post_to_event_loop_impl(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    // Posts are accepted before the loop starts and wait in the queue; once it has ended they are
    // refused.
    if (state_->loop_ended) return false;
    state_->jobs.push_back(std::move(job));
    state_->posted_jobs++;
  }
  state_->changed.notify_all();
  return true;
}

bool FakePlatform::is_event_loop_thread_impl() const {
  std::lock_guard lock(state_->mutex);
  return state_->loop_thread == std::this_thread::get_id();
}

void FakePlatform::run_nested_event_loop_impl(const std::function<bool()>& done) {
  // The caller is itself a job (or the ready event), so job_running stays set
  // throughout: the loop does not count as idle while it waits.
  for (;;) {
    if (done()) return;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->jobs.empty() || state_->exit_requested; });
    // exit_requested stays set, so after the nested loop returns, the outer loop ends too once its
    // queue is empty.
    if (state_->jobs.empty()) return;  // an exit was requested
    auto job = std::move(state_->jobs.front());
    state_->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    state_->changed.notify_all();
  }
}

void FakePlatform::exit_process_impl(int exit_code) {
  std::fprintf(stderr, "fake platform: exit_process(%d)\n", exit_code);
  std::fflush(stderr);
  std::fflush(stdout);
  // _Exit skips destructors and atexit handlers, so both streams are flushed first.
  std::_Exit(exit_code);
}

OsResult<std::unique_ptr<PlatformThread>> FakePlatform::spawn_thread_impl(
    const std::string& name, std::size_t stack_size, std::function<void()> body) {
  {
    std::lock_guard lock(state_->mutex);
    // The spawn is recorded and logged before the injected failure is checked, so failed attempts
    // appear too.
    state_->thread_spawns.emplace_back(name, stack_size);
    state_->log("thread spawn " + name + " " + std::to_string(stack_size));
    if (state_->thread_failure) return make_error(*state_->thread_failure);
  }
  // A real thread: the shell's code runs on it as it would natively.
  return Platform::spawn_thread_impl(name, stack_size, std::move(body));
}

void FakePlatform::fail_thread_spawn(std::optional<OsError> error) {
  std::lock_guard lock(state_->mutex);
  // A standing failure: every later spawn fails until it is cleared with nullopt.
  state_->thread_failure = std::move(error);
}

std::vector<std::pair<std::string, std::size_t>> FakePlatform::thread_spawns() const {
  std::lock_guard lock(state_->mutex);
  return state_->thread_spawns;
}

bool FakePlatform::run_on_loop(const std::function<void()>& fn) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->loop_ended) return false;
  }
  // On the thread recorded as the loop's (the constructing one before the loop starts), fn runs
  // inline.
  if (is_event_loop_thread()) {
    fn();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // fn is captured by reference because this call blocks until the job has run or been dropped.
  if (!post_to_event_loop([done, &fn] {
        fn();
        done->set_value();
      })) {
    return false;
  }
  // From here the queued job holds the only reference to the promise. Dropping the job unrun
  // breaks the promise, and get() throws future_error instead of blocking.
  done.reset();
  try {
    future.get();
    return true;
  } catch (const std::future_error&) {
    return false;  // dropped unrun: the loop ended first
  }
}

void FakePlatform::wait_until_idle() {
  // Idle means the loop is running with an empty queue and no job in progress, or the loop has
  // ended. Before run_event_loop starts, this waits for both.
  std::unique_lock lock(state_->mutex);
  // On the running loop's own thread there is nothing to wait for.
  if (state_->loop_started && state_->loop_thread == std::this_thread::get_id()) return;
  state_->changed.wait(lock, [&] {
    return state_->loop_ended ||
           (state_->loop_running && state_->jobs.empty() && !state_->job_running);
  });
}

void FakePlatform::wait_until_running() {
  std::unique_lock lock(state_->mutex);
  // Returns once the loop has passed its ready event, or has ended.
  state_->changed.wait(lock, [&] { return state_->loop_running || state_->loop_ended; });
}

bool FakePlatform::loop_running() const {
  std::lock_guard lock(state_->mutex);
  return state_->loop_running;
}

bool FakePlatform::loop_ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->loop_ended;
}

// None until the loop has ended.
std::optional<int> FakePlatform::loop_exit_code() const {
  std::lock_guard lock(state_->mutex);
  return state_->loop_exit_code;
}

std::size_t FakePlatform::posted_job_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->posted_jobs;
}

// A copy; actions logged later are not reflected.
std::vector<std::string> FakePlatform::actions() const {
  std::lock_guard lock(state_->mutex);
  return state_->actions;
}

// Windows and web views -------------------------------------------------------

OsResult<std::unique_ptr<NativeWindow>> FakePlatform::create_window_impl(
    const WindowOptions& options, WindowEventHandler on_event) {
  std::lock_guard lock(state_->mutex);
  // An injected "create_window" failure is consumed before an id is taken.
  if (auto failure = state_->take_window_failure("create_window")) return make_error(*failure);
  FakeId id = state_->next_id++;
  FakeWindowSnapshot snapshot;
  snapshot.id = id;
  snapshot.options = options;
  snapshot.title = options.title;
  snapshot.visible = options.visible;
  snapshot.maximized = options.maximized;
  snapshot.fullscreen = options.fullscreen;
  snapshot.decorated = options.decorations;
  // A window is focused at creation only when it is created visible with focus set.
  snapshot.focused = options.visible && options.focus;
  // The first monitor's scale converts the logical options to physical pixels; without monitors
  // the scale is 1.0.
  double scale = state_->monitors.empty() ? 1.0 : state_->monitors.front().scale_factor;
  snapshot.scale_factor = scale;
  // Truncated products: 800x600 at scale 1.5 gives 1200x900.
  snapshot.inner_size = PhysicalSize{static_cast<std::uint32_t>(options.inner_size.width * scale),
                                     static_cast<std::uint32_t>(options.inner_size.height * scale)};
  if (options.position) {
    snapshot.position = PhysicalPosition{static_cast<std::int32_t>(options.position->x * scale),
                                         static_cast<std::int32_t>(options.position->y * scale)};
  } else if (options.center && !state_->monitors.empty()) {
    const Monitor& m = state_->monitors.front();
    // Centred on the first monitor using physical sizes: a 1200x900 window on a 1920x1080 monitor
    // at the origin gets (360, 90). With neither a position nor centring, the snapshot keeps its
    // default position.
    snapshot.position =
        PhysicalPosition{m.position.x + (static_cast<std::int32_t>(m.size.width) -
                                         static_cast<std::int32_t>(snapshot.inner_size.width)) /
                                            2,
                         m.position.y + (static_cast<std::int32_t>(m.size.height) -
                                         static_cast<std::int32_t>(snapshot.inner_size.height)) /
                                            2};
  }
  // The handler is kept beside the snapshot and is called only through deliver_window_event.
  state_->windows.emplace(id, State::WindowEntry{snapshot, std::move(on_event)});
  state_->window_order.push_back(id);
  state_->log("window " + std::to_string(id) + " create " + options.title);
  return std::unique_ptr<NativeWindow>(std::make_unique<FakeWindow>(state_, id));
}

OsResult<std::unique_ptr<NativeWebView>> FakePlatform::create_web_view_impl(
    NativeWindow& window, const WebViewOptions& options, WebViewHandlers handlers) {
  // A window from another platform yields window 0 and no link from any window snapshot.
  auto* fake_window = dynamic_cast<FakeWindow*>(&window);
  FakeId id;
  bool simulate;
  {
    std::lock_guard lock(state_->mutex);
    // A missing runtime is checked first, so an injected "create_web_view" failure then stays
    // queued.
    if (!state_->web_view_runtime)
      return make_error(fake_error("no web view runtime is installed"));
    if (auto failure = state_->take_window_failure("create_web_view")) return make_error(*failure);
    id = state_->next_id++;
    FakeWebViewSnapshot snapshot;
    snapshot.id = id;
    snapshot.window = fake_window ? fake_window->id() : 0;
    snapshot.options = options;
    simulate = state_->simulate_page_loads;
    // Without simulated loads current_url is the start URL at once; with them it is set only when
    // content_loading runs.
    if (!simulate) snapshot.current_url = options.start_url;
    state_->web_views.emplace(id, State::WebViewEntry{snapshot, std::move(handlers)});
    state_->web_view_order.push_back(id);
    if (fake_window) state_->windows.at(fake_window->id()).snapshot.web_view = id;
    state_->log("web_view " + std::to_string(id) + " create " + options.start_url);
  }
  if (simulate) {
    // The same simulated sequence as navigate_impl, for the start URL, posted after the lock is
    // released.
    std::string url = options.start_url;
    (void)post_to_event_loop([this, id, url] {
      if (navigation_starting(id, url) == NavigationDecision::proceed) {
        content_loading(id, url);
        navigation_completed(id, url, true);
      }
    });
  }
  return std::unique_ptr<NativeWebView>(std::make_unique<FakeWebView>(state_, id, this));
}

std::optional<std::string> FakePlatform::web_view_runtime_version_impl() {
  std::lock_guard lock(state_->mutex);
  return state_->web_view_runtime;
}

CustomProtocolUrlForm FakePlatform::custom_protocol_url_form_impl() const {
  std::lock_guard lock(state_->mutex);
  return state_->protocol_form;
}

OsResult<std::vector<Monitor>> FakePlatform::available_monitors_impl() {
  std::lock_guard lock(state_->mutex);
  // The monitor failure is standing, not one-shot, until it is cleared with nullopt.
  if (state_->monitor_failure) return make_error(*state_->monitor_failure);
  return state_->monitors;
}

// Ids of every window created, destroyed ones included, in creation order.
std::vector<FakeId> FakePlatform::window_ids() const {
  std::lock_guard lock(state_->mutex);
  return state_->window_order;
}

// A copy of the snapshot, destroyed windows included; none for an unknown id.
std::optional<FakeWindowSnapshot> FakePlatform::window(FakeId id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->windows.find(id);
  if (it == state_->windows.end()) return std::nullopt;
  return it->second.snapshot;
}

std::vector<FakeId> FakePlatform::web_view_ids() const {
  std::lock_guard lock(state_->mutex);
  return state_->web_view_order;
}

std::optional<FakeWebViewSnapshot> FakePlatform::web_view(FakeId id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->web_views.find(id);
  if (it == state_->web_views.end()) return std::nullopt;
  return it->second.snapshot;
}

namespace {

// Delivers one window event to the window's handler on the calling thread.
void deliver_window_event(State& state, FakeId id, WindowEvent& event) {
  // The handler is copied under the lock and called after it is released, so it may call platform
  // operations. Unknown or destroyed windows get nothing.
  WindowEventHandler handler;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.windows.find(id);
    if (it == state.windows.end() || it->second.snapshot.destroyed) return;
    handler = it->second.handler;
  }
  if (handler) handler(event);
}

}  // namespace

bool FakePlatform::request_window_close(FakeId window) {
  // The result is whether the handler cancelled the close; it is also false when the window is
  // unknown or the loop has ended.
  bool cancelled = false;
  (void)run_on_loop([&] {
    WindowEvent event;
    event.kind = WindowEventKind::close_requested;
    deliver_window_event(*state_, window, event);
    cancelled = event.close_cancelled();
  });
  return cancelled;
}

void FakePlatform::move_window(FakeId window, PhysicalPosition position) {
  (void)run_on_loop([&] {
    {
      // The snapshot moves before the handler runs, so the handler reads the new position; an
      // unknown window gets no event.
      std::lock_guard lock(state_->mutex);
      auto it = state_->windows.find(window);
      if (it == state_->windows.end()) return;
      it->second.snapshot.position = position;
    }
    WindowEvent event;
    event.kind = WindowEventKind::moved;
    event.position = position;
    deliver_window_event(*state_, window, event);
  });
}

void FakePlatform::resize_window(FakeId window, PhysicalSize size) {
  (void)run_on_loop([&] {
    {
      // As with moves, the size is stored before the resized event is delivered.
      std::lock_guard lock(state_->mutex);
      auto it = state_->windows.find(window);
      if (it == state_->windows.end()) return;
      it->second.snapshot.inner_size = size;
    }
    WindowEvent event;
    event.kind = WindowEventKind::resized;
    event.size = size;
    deliver_window_event(*state_, window, event);
  });
}

void FakePlatform::set_window_flags(FakeId window, std::optional<bool> minimized,
                                    std::optional<bool> maximized) {
  // Changes the flags without any event, standing for a change made outside the shell.
  std::lock_guard lock(state_->mutex);
  auto it = state_->windows.find(window);
  if (it == state_->windows.end()) return;
  if (minimized) it->second.snapshot.minimized = *minimized;
  if (maximized) it->second.snapshot.maximized = *maximized;
}

void FakePlatform::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(state_->mutex);
  // Affects only windows created later: their scale and centring.
  state_->monitors = std::move(monitors);
}

void FakePlatform::fail_monitor_query(std::optional<OsError> error) {
  std::lock_guard lock(state_->mutex);
  state_->monitor_failure = std::move(error);
}

void FakePlatform::fail_window_operation(std::string operation, OsError error) {
  std::lock_guard lock(state_->mutex);
  // Each call adds one failure under the bare operation name, e.g. "navigate", "current_url" or
  // "create_window".
  state_->failing_window_operations.emplace(std::move(operation), std::move(error));
}

NavigationDecision FakePlatform::navigation_starting(FakeId web_view, const std::string& url) {
  // proceed unless a live handler decides otherwise: an unknown or destroyed web view, a missing
  // handler and an ended loop all give proceed.
  NavigationDecision decision = NavigationDecision::proceed;
  (void)run_on_loop([&] {
    std::function<NavigationDecision(const std::string&)> handler;
    {
      std::lock_guard lock(state_->mutex);
      auto it = state_->web_views.find(web_view);
      if (it == state_->web_views.end() || it->second.snapshot.destroyed) return;
      handler = it->second.handlers.navigation_starting;
    }
    if (handler) decision = handler(url);
  });
  return decision;
}

NewWindowResponse FakePlatform::new_window_request(FakeId web_view, const std::string& url) {
  NewWindowResponse response = NewWindowResponse::allow;
  (void)run_on_loop([&] {
    std::function<NewWindowResponse(const std::string&, EngineReference, EngineReference)> handler;
    {
      std::lock_guard lock(state_->mutex);
      auto it = state_->web_views.find(web_view);
      if (it == state_->web_views.end() || it->second.snapshot.destroyed) return;
      handler = it->second.handlers.new_window_requested;
      // Two references are counted before the handler runs, and each one's deleter takes one off.
      // live_engine_references() therefore returns to its earlier value once the handler has let
      // go of both.
      state_->live_engine_references += 2;
    }
    auto state = state_;
    auto release = [state](void*) {
      std::lock_guard lock(state->mutex);
      state->live_engine_references--;
    };
    EngineReference opener(static_cast<void*>(nullptr), release);
    EngineReference environment(static_cast<void*>(nullptr), release);
    // Without a handler, both references are destroyed at the end of this job and the answer stays
    // allow.
    if (handler) response = handler(url, std::move(opener), std::move(environment));
  });
  return response;
}

void FakePlatform::content_loading(FakeId web_view, const std::string& url) {
  (void)run_on_loop([&] {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(state_->mutex);
      auto it = state_->web_views.find(web_view);
      if (it == state_->web_views.end() || it->second.snapshot.destroyed) return;
      // current_url follows content_loading, not navigation_starting, and is updated before the
      // handler is called.
      it->second.snapshot.current_url = url;
      handler = it->second.handlers.content_loading;
    }
    if (handler) handler(url);
  });
}

void FakePlatform::navigation_completed(FakeId web_view, const std::string& url, bool success) {
  (void)run_on_loop([&] {
    std::function<void(const std::string&, bool)> handler;
    {
      std::lock_guard lock(state_->mutex);
      auto it = state_->web_views.find(web_view);
      if (it == state_->web_views.end() || it->second.snapshot.destroyed) return;
      handler = it->second.handlers.navigation_completed;
    }
    if (handler) handler(url, success);
  });
}

void FakePlatform::web_message(FakeId web_view, const std::string& source_url,
                               const std::string& message, const std::string& document) {
  (void)run_on_loop([&] {
    std::function<void(const std::string&, const std::string&, WebMessageReply)> handler;
    {
      std::lock_guard lock(state_->mutex);
      auto it = state_->web_views.find(web_view);
      if (it == state_->web_views.end() || it->second.snapshot.destroyed) return;
      handler = it->second.handlers.web_message;
    }
    std::weak_ptr<State> weak = state_;
    // The reply may be kept and called later from any thread. It holds the State weakly, does
    // nothing once the platform or the web view is gone, and records the script with the message's
    // document.
    WebMessageReply reply = [weak, web_view, document](const std::string& script) {
      auto state = weak.lock();
      if (!state) return;
      std::lock_guard lock(state->mutex);
      auto it = state->web_views.find(web_view);
      if (it == state->web_views.end() || it->second.snapshot.destroyed) return;
      it->second.snapshot.replies.push_back({document, script});
      state->log("web_view " + std::to_string(web_view) + " reply " + document + " " + script);
    };
    if (handler) handler(source_url, message, std::move(reply));
  });
}

std::shared_ptr<FakeProtocolExchange> FakePlatform::protocol_request(FakeId web_view,
                                                                     const std::string& name,
                                                                     ProtocolRequest request) {
  // Settled by the handler's response, or unanswered when the last responder copy is destroyed.
  // With no handler, an unknown web view or an unknown protocol name, it settles unanswered at the
  // end of the job. The request is logged whenever the job runs.
  auto exchange = std::make_shared<FakeProtocolExchange>();
  (void)run_on_loop([&] {
    ProtocolHandler handler;
    {
      std::lock_guard lock(state_->mutex);
      auto it = state_->web_views.find(web_view);
      if (it != state_->web_views.end() && !it->second.snapshot.destroyed) {
        auto protocol = it->second.snapshot.options.custom_protocols.find(name);
        if (protocol != it->second.snapshot.options.custom_protocols.end())
          handler = protocol->second;
      }
      state_->log("web_view " + std::to_string(web_view) + " protocol " + name + " " +
                  request.method + " " + request.url);
    }
    // Held through a shared_ptr so that every copy of the responder shares one guard.
    auto guard = std::make_shared<ResponderGuard>();
    guard->exchange = exchange;
    if (!handler) return;  // the guard settles it unanswered
    handler(std::move(request),
            [guard](ProtocolResponse response) { guard->exchange->settle(std::move(response)); });
  });
  return exchange;
}

int FakePlatform::live_engine_references() const {
  std::lock_guard lock(state_->mutex);
  return state_->live_engine_references;
}

// Read only by later navigations and web view creations.
void FakePlatform::set_simulate_page_loads(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->simulate_page_loads = on;
}

void FakePlatform::set_web_view_runtime(std::optional<std::string> version) {
  std::lock_guard lock(state_->mutex);
  // none makes create_web_view fail with the fake's own error.
  state_->web_view_runtime = std::move(version);
}

void FakePlatform::set_custom_protocol_url_form(CustomProtocolUrlForm form) {
  std::lock_guard lock(state_->mutex);
  state_->protocol_form = form;
}

// Menus and tray -------------------------------------------------------------

OsResult<std::shared_ptr<NativeMenuItem>> FakePlatform::create_menu_item_impl(
    const MenuItemOptions& options) {
  std::lock_guard lock(state_->mutex);
  // A standing failure: every menu item and menu creation fails until it is cleared.
  if (state_->menu_failure) return make_error(*state_->menu_failure);
  FakeId id = state_->next_id++;
  FakeMenuItemSnapshot snapshot;
  snapshot.id = id;
  snapshot.kind = options.kind;
  snapshot.item_id = options.id;
  snapshot.text = options.text;
  snapshot.enabled = options.enabled;
  // Only check items start checked.
  snapshot.checked = options.kind == MenuItemKind::check && options.checked;
  state_->items.emplace(id, State::ItemEntry{snapshot, std::nullopt});
  // Separators are logged as "-" instead of their id.
  state_->log("menu_item create " +
              (options.kind == MenuItemKind::separator ? std::string("-") : options.id));
  return std::shared_ptr<NativeMenuItem>(
      std::make_shared<FakeMenuItem>(state_, id, options.kind, options.id));
}

OsResult<std::shared_ptr<NativeMenu>> FakePlatform::create_menu_impl(
    const std::vector<std::shared_ptr<NativeMenuItem>>& items, MenuActivationHandler on_activate) {
  std::lock_guard lock(state_->mutex);
  if (state_->menu_failure) return make_error(*state_->menu_failure);
  std::vector<FakeId> item_ids;
  // Every item is checked before any is linked, so a failure leaves all items unlinked. An item
  // joins at most one menu, and its link is kept after that menu is destroyed.
  for (const auto& item : items) {
    auto* fake = dynamic_cast<FakeMenuItem*>(item.get());
    if (fake == nullptr) return make_error(fake_error("not an item of this platform"));
    if (state_->items.at(fake->id()).menu)
      return make_error(fake_error("the item is in a menu already"));
    item_ids.push_back(fake->id());
  }
  FakeId id = state_->next_id++;
  for (FakeId item : item_ids) state_->items.at(item).menu = id;
  FakeMenuSnapshot snapshot;
  snapshot.id = id;
  snapshot.items = item_ids;
  state_->menus.emplace(id, State::MenuEntry{snapshot, std::move(on_activate)});
  state_->log("menu " + std::to_string(id) + " create");
  return std::shared_ptr<NativeMenu>(std::make_shared<FakeMenu>(state_, id, items));
}

OsResult<std::unique_ptr<NativeTrayIcon>> FakePlatform::create_tray_icon_impl(
    const TrayIconOptions& options, std::shared_ptr<NativeMenu> menu,
    TrayPointerHandler on_pointer) {
  std::lock_guard lock(state_->mutex);
  if (state_->tray_failure) return make_error(*state_->tray_failure);
  FakeId id = state_->next_id++;
  FakeTraySnapshot snapshot;
  snapshot.id = id;
  snapshot.options = options;
  // A null or non-fake menu leaves the tray without a menu id.
  if (auto* fake = dynamic_cast<FakeMenu*>(menu.get())) snapshot.menu = fake->id();
  state_->trays.emplace(id, State::TrayEntry{snapshot, std::move(on_pointer)});
  state_->tray_order.push_back(id);
  state_->log("tray " + std::to_string(id) + " create " + options.id);
  return std::unique_ptr<NativeTrayIcon>(
      std::make_unique<FakeTrayIcon>(state_, id, std::move(menu)));
}

std::vector<FakeId> FakePlatform::tray_ids() const {
  std::lock_guard lock(state_->mutex);
  return state_->tray_order;
}

std::optional<FakeTraySnapshot> FakePlatform::tray(FakeId id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->trays.find(id);
  if (it == state_->trays.end()) return std::nullopt;
  return it->second.snapshot;
}

std::optional<FakeMenuSnapshot> FakePlatform::menu(FakeId id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->menus.find(id);
  if (it == state_->menus.end()) return std::nullopt;
  return it->second.snapshot;
}

std::optional<FakeMenuItemSnapshot> FakePlatform::menu_item(FakeId id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->items.find(id);
  if (it == state_->items.end()) return std::nullopt;
  return it->second.snapshot;
}

std::optional<FakeMenuItemSnapshot> FakePlatform::find_menu_item(const std::string& item_id) const {
  std::lock_guard lock(state_->mutex);
  // Among live, non-separator items with that id, the lowest FakeId wins.
  for (const auto& [id, entry] : state_->items) {
    if (!entry.snapshot.destroyed && entry.snapshot.item_id == item_id &&
        entry.snapshot.kind != MenuItemKind::separator) {
      return entry.snapshot;
    }
  }
  return std::nullopt;
}

void FakePlatform::set_tray_shown(FakeId tray, bool shown) {
  std::lock_guard lock(state_->mutex);
  state_->trays.at(tray).snapshot.shown = shown;
}

void FakePlatform::tray_pointer(FakeId tray, TrayPointerEvent event) {
  (void)run_on_loop([&] {
    TrayPointerHandler handler;
    {
      std::lock_guard lock(state_->mutex);
      auto it = state_->trays.find(tray);
      if (it == state_->trays.end() || it->second.snapshot.destroyed) return;
      handler = it->second.handler;
      // An event without an id takes the tray's own id.
      if (event.id.empty()) event.id = it->second.snapshot.options.id;
    }
    if (handler) handler(event);
    // The tray is looked up again after the handler, which may have destroyed it.
    std::lock_guard lock(state_->mutex);
    auto it = state_->trays.find(tray);
    if (it == state_->trays.end() || it->second.snapshot.destroyed) return;
    auto& snapshot = it->second.snapshot;
    // A menu opening is counted on a click release of a button whose opens-menu option is set,
    // with a menu attached. For example, a right click up with right_click_opens_menu set adds one
    // to menu_openings.
    bool release =
        event.kind == TrayPointerKind::click && event.button_state == MouseButtonState::up;
    bool opens = (event.button == MouseButton::right && snapshot.options.right_click_opens_menu) ||
                 (event.button == MouseButton::left && snapshot.options.left_click_opens_menu);
    if (release && opens && snapshot.menu) {
      snapshot.menu_openings++;
      state_->log("tray " + std::to_string(tray) + " open menu");
    }
  });
}

bool FakePlatform::activate_menu_item(const std::string& item_id) {
  bool found = false;
  (void)run_on_loop([&] {
    MenuActivationHandler handler;
    {
      std::lock_guard lock(state_->mutex);
      for (auto& [id, entry] : state_->items) {
        if (entry.snapshot.destroyed || entry.snapshot.item_id != item_id || !entry.menu ||
            entry.snapshot.kind == MenuItemKind::separator) {
          continue;
        }
        auto menu = state_->menus.find(*entry.menu);
        if (menu == state_->menus.end() || menu->second.snapshot.destroyed) continue;
        // The first live item, in FakeId order, in a live menu is chosen. A check item flips
        // before the handler runs, so the handler sees the new state.
        if (entry.snapshot.kind == MenuItemKind::check)
          entry.snapshot.checked = !entry.snapshot.checked;
        handler = menu->second.handler;
        found = true;
        state_->log("menu_item " + item_id + " activate");
        break;
      }
    }
    // The handler gets the item id; the result is whether an item matched, even when its menu has
    // no handler.
    if (handler) handler(item_id);
  });
  return found;
}

void FakePlatform::fail_menu_creation(std::optional<OsError> error) {
  std::lock_guard lock(state_->mutex);
  state_->menu_failure = std::move(error);
}

void FakePlatform::fail_tray_creation(std::optional<OsError> error) {
  std::lock_guard lock(state_->mutex);
  state_->tray_failure = std::move(error);
}

// Registry -------------------------------------------------------------------

OsResult<std::unique_ptr<RegistryKey>> FakePlatform::open_registry_key_impl(std::string_view path,
                                                                            RegistryAccess access) {
  std::lock_guard lock(state_->mutex);
  std::string key = ascii::lowered(path);
  // An injected failure for this path and access is returned before the key's existence is
  // checked.
  auto failure = state_->open_failures.find({key, static_cast<std::uint32_t>(access)});
  if (failure != state_->open_failures.end()) return make_error(os_error(failure->second));
  if (!state_->keys.contains(key)) return make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
  return std::unique_ptr<RegistryKey>(std::make_unique<FakeRegistryKey>(state_, key, access));
}

void FakePlatform::registry_create_key(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  // Creating an existing key keeps its values and its first spelling.
  state_->keys.try_emplace(ascii::lowered(path), State::Key{path, {}});
}

void FakePlatform::registry_remove_key(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->keys.erase(ascii::lowered(path));
}

void FakePlatform::registry_set(const std::string& path, const std::string& name,
                                RegistryValue value) {
  std::lock_guard lock(state_->mutex);
  // Creates the key if needed; these setup writes are neither logged nor recorded in
  // registry_writes.
  auto& key = state_->keys.try_emplace(ascii::lowered(path), State::Key{path, {}}).first->second;
  key.values[ascii::lowered(name)] = {name, std::move(value)};
}

std::optional<RegistryValue> FakePlatform::registry_get(const std::string& path,
                                                        const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  auto key = state_->keys.find(ascii::lowered(path));
  if (key == state_->keys.end()) return std::nullopt;
  auto value = key->second.values.find(ascii::lowered(name));
  if (value == key->second.values.end()) return std::nullopt;
  return value->second.second;
}

bool FakePlatform::registry_key_exists(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  return state_->keys.contains(ascii::lowered(path));
}

void FakePlatform::registry_fail_open(const std::string& path, RegistryAccess access,
                                      std::uint32_t code) {
  std::lock_guard lock(state_->mutex);
  auto key = std::make_pair(ascii::lowered(path), static_cast<std::uint32_t>(access));
  // Code 0 clears the injected failure.
  if (code == 0) {
    state_->open_failures.erase(key);
  } else {
    state_->open_failures[key] = code;
  }
}

std::vector<FakeRegistryWrite> FakePlatform::registry_writes() const {
  std::lock_guard lock(state_->mutex);
  return state_->registry_writes;
}

// Single instance --------------------------------------------------------------

OsResult<NamedMutexResult> FakePlatform::create_named_mutex_impl(std::string_view name) {
  std::lock_guard lock(state_->mutex);
  std::string text(name);
  // The first creator owns the name. A second creation, or one of a foreign name, gets
  // already_existed and a mutex that owns nothing. Example: create "x" twice, then destroy the
  // second: "x" is still held.
  bool exists = state_->foreign_mutexes.contains(text) || state_->held_mutexes.contains(text);
  if (!exists) state_->held_mutexes.insert(text);
  state_->log("mutex create " + text + (exists ? " (already exists)" : ""));
  NamedMutexResult result;
  result.mutex = std::make_unique<FakeNamedMutex>(state_, text, !exists);
  result.creation = exists ? MutexCreation::already_existed : MutexCreation::created;
  return result;
}

OsResult<std::unique_ptr<MessageWindow>> FakePlatform::create_message_window_impl(
    std::string_view class_name, std::string_view title, CopyDataHandler on_copy_data) {
  std::lock_guard lock(state_->mutex);
  // An own window, not foreign; its FakeId comes from the shared counter.
  FakeId id = state_->next_id++;
  state_->message_windows.push_back(State::MessageWindowEntry{
      id, std::string(class_name), std::string(title), std::move(on_copy_data), false});
  state_->log("message_window " + std::to_string(id) + " create " + std::string(class_name) + " " +
              std::string(title));
  return std::unique_ptr<MessageWindow>(std::make_unique<FakeMessageWindow>(state_, id));
}

std::optional<MessageWindowAddress> FakePlatform::find_message_window_impl(
    std::string_view class_name, std::string_view title) {
  std::lock_guard lock(state_->mutex);
  // First match in creation order, foreign windows included.
  for (const auto& entry : state_->message_windows) {
    if (entry.class_name == class_name && entry.title == title)
      return MessageWindowAddress{entry.id};
  }
  return std::nullopt;
}

OsResult<std::intptr_t> FakePlatform::send_copy_data_impl(const MessageWindowAddress& to,
                                                          std::uint64_t data_id,
                                                          std::span<const std::uint8_t> bytes) {
  CopyDataHandler handler;
  bool foreign = false;
  {
    std::lock_guard lock(state_->mutex);
    // Recorded and logged before the target is looked up, so sends to missing windows appear too.
    state_->sent_copy_data.push_back(
        FakeCopyDataRecord{to, data_id, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    state_->log("copy_data send " + std::to_string(data_id));
    for (const auto& entry : state_->message_windows) {
      if (entry.id == to.native) {
        handler = entry.handler;
        foreign = entry.foreign;
      }
    }
    if (!handler) return make_error(os_error(OS_ERROR_INVALID_WINDOW_HANDLE));
  }
  // A foreign window's handler answers on the sender's thread. An own window's handler runs on the
  // loop thread, and an ended loop gives an invalid handle.
  if (foreign) return handler(data_id, bytes);
  std::intptr_t answer = 0;
  if (!run_on_loop([&] { answer = handler(data_id, bytes); })) {
    return make_error(os_error(OS_ERROR_INVALID_WINDOW_HANDLE));
  }
  return answer;
}

void FakePlatform::add_foreign_mutex(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->foreign_mutexes.insert(name);
}

std::set<std::string> FakePlatform::held_mutexes() const {
  std::lock_guard lock(state_->mutex);
  // A set: each held name once.
  return std::set<std::string>(state_->held_mutexes.begin(), state_->held_mutexes.end());
}

void FakePlatform::add_foreign_message_window(const std::string& class_name,
                                              const std::string& title, CopyDataHandler answer) {
  std::lock_guard lock(state_->mutex);
  FakeId id = state_->next_id++;
  state_->message_windows.push_back(
      State::MessageWindowEntry{id, class_name, title, std::move(answer), true});
}

std::vector<FakeCopyDataRecord> FakePlatform::sent_copy_data() const {
  std::lock_guard lock(state_->mutex);
  return state_->sent_copy_data;
}

std::vector<std::pair<std::string, std::string>> FakePlatform::message_windows() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : state_->message_windows) {
    // Own windows only; foreign ones are left out.
    if (!entry.foreign) out.emplace_back(entry.class_name, entry.title);
  }
  return out;
}

std::optional<std::intptr_t> FakePlatform::deliver_copy_data(const std::string& class_name,
                                                             const std::string& title,
                                                             std::uint64_t data_id,
                                                             std::vector<std::uint8_t> bytes) {
  std::optional<std::intptr_t> answer;
  (void)run_on_loop([&] {
    CopyDataHandler handler;
    {
      std::lock_guard lock(state_->mutex);
      // Stands for another process sending to this one: the last own window matching both class
      // and title answers. The result is none when no window matches or the loop has ended; the
      // receive is logged whenever the job runs.
      for (const auto& entry : state_->message_windows) {
        if (!entry.foreign && entry.class_name == class_name && entry.title == title)
          handler = entry.handler;
      }
      state_->log("copy_data receive " + std::to_string(data_id));
    }
    if (handler) answer = handler(data_id, bytes);
  });
  return answer;
}

// Dialogs and toasts -----------------------------------------------------------

OsResult<int> FakePlatform::show_task_dialog_impl(const TaskDialogConfig& config) {
  std::unique_lock lock(state_->mutex);
  // The dialog's index is its position in dialogs, the index that answer_dialog takes.
  std::size_t index = state_->dialogs.size();
  state_->dialogs.push_back(FakeDialogRecord{config, std::nullopt});
  state_->log("dialog show " + config.window_title);
  // A queued answer is used at once; otherwise the caller blocks until answer_dialog(index).
  // Called on the loop thread, that also holds back every queued job.
  if (!state_->dialog_answers.empty()) {
    state_->dialogs[index].answer = state_->dialog_answers.front();
    state_->dialog_answers.pop_front();
  }
  // Wakes wait_for_dialogs before blocking.
  state_->changed.notify_all();
  state_->changed.wait(lock, [&] { return state_->dialogs[index].answer.has_value(); });
  return *state_->dialogs[index].answer;
}

void FakePlatform::queue_dialog_answer(OsResult<int> answer) {
  std::lock_guard lock(state_->mutex);
  state_->dialog_answers.push_back(std::move(answer));
}

void FakePlatform::answer_dialog(std::size_t index, OsResult<int> answer) {
  {
    std::lock_guard lock(state_->mutex);
    // Out-of-range and already answered dialogs are left alone.
    if (index >= state_->dialogs.size() || state_->dialogs[index].answer) return;
    state_->dialogs[index].answer = std::move(answer);
  }
  state_->changed.notify_all();
}

std::vector<FakeDialogRecord> FakePlatform::dialogs() const {
  std::lock_guard lock(state_->mutex);
  return state_->dialogs;
}

void FakePlatform::wait_for_dialogs(std::size_t count) {
  std::unique_lock lock(state_->mutex);
  // Counts shown dialogs, answered or not.
  state_->changed.wait(lock, [&] { return state_->dialogs.size() >= count; });
}

OsResult<void> FakePlatform::show_toast_impl(std::string_view app_id, std::string_view toast_xml) {
  std::lock_guard lock(state_->mutex);
  // A standing failure; failed toasts are neither recorded nor logged.
  if (state_->toast_failure) return make_error(*state_->toast_failure);
  state_->toasts.push_back(FakeToastRecord{std::string(app_id), std::string(toast_xml)});
  state_->log("toast " + std::string(app_id));
  return Ok{};
}

std::vector<FakeToastRecord> FakePlatform::toasts() const {
  std::lock_guard lock(state_->mutex);
  return state_->toasts;
}

void FakePlatform::fail_toasts(std::optional<OsError> error) {
  std::lock_guard lock(state_->mutex);
  state_->toast_failure = std::move(error);
}

// Launching ------------------------------------------------------------------

OsResult<void> FakePlatform::shell_execute_impl(const ShellExecuteRequest& request) {
  std::lock_guard lock(state_->mutex);
  // Recorded and logged before the injected failure is applied, so failed launches appear too.
  state_->shell_executes.push_back(request);
  state_->log("shell_execute " + request.verb + " " + request.file + " " + request.parameters);
  if (state_->shell_execute_failure) return make_error(*state_->shell_execute_failure);
  return Ok{};
}

std::vector<ShellExecuteRequest> FakePlatform::shell_executes() const {
  std::lock_guard lock(state_->mutex);
  return state_->shell_executes;
}

void FakePlatform::fail_shell_execute(std::optional<OsError> error) {
  std::lock_guard lock(state_->mutex);
  state_->shell_execute_failure = std::move(error);
}

OsResult<void> FakePlatform::open_url_with_default_handler_impl(std::string_view url) {
  std::lock_guard lock(state_->mutex);
  // Recorded and logged before the injected failure is applied, as for shell_execute.
  state_->opened_urls.emplace_back(url);
  state_->log("open_url " + std::string(url));
  if (state_->url_launch_failure) return make_error(*state_->url_launch_failure);
  return Ok{};
}

std::vector<std::string> FakePlatform::opened_urls() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened_urls;
}

void FakePlatform::fail_url_launch(std::optional<OsError> error) {
  std::lock_guard lock(state_->mutex);
  state_->url_launch_failure = std::move(error);
}

// Network ---------------------------------------------------------------------

OsResult<std::vector<SocketAddress>> FakePlatform::resolve_host_port_impl(std::string_view host,
                                                                          std::uint16_t port) {
  std::lock_guard lock(state_->mutex);
  // Every lookup is logged. An unknown host and port gives host not found, and a stored result may
  // itself be an error.
  state_->resolution_log.emplace_back(std::string(host), port);
  state_->log("resolve " + std::string(host) + ":" + std::to_string(port));
  auto it = state_->resolutions.find({std::string(host), port});
  if (it == state_->resolutions.end()) return make_error(os_error(OS_ERROR_WSA_HOST_NOT_FOUND));
  return it->second;
}

ConnectResult FakePlatform::connect_with_time_limit_impl(const SocketAddress& address,
                                                         Duration time_limit) {
  std::lock_guard lock(state_->mutex);
  // The time limit is recorded but not simulated. The first result set for the address answers;
  // otherwise the connection is refused.
  state_->connect_attempts.push_back(FakeConnectAttempt{address, time_limit});
  state_->log("connect " + address.text());
  for (const auto& [known, result] : state_->connect_results) {
    if (known == address) return result;
  }
  return ConnectResult{ConnectOutcome::failed, os_error(OS_ERROR_WSA_CONNECTION_REFUSED)};
}

void FakePlatform::set_resolution(const std::string& host, std::uint16_t port,
                                  OsResult<std::vector<SocketAddress>> result) {
  std::lock_guard lock(state_->mutex);
  // Replaces an earlier result for the same host and port.
  state_->resolutions.insert_or_assign({host, port}, std::move(result));
}

void FakePlatform::set_connect_result(const SocketAddress& address, ConnectResult result) {
  std::lock_guard lock(state_->mutex);
  // Replaces an earlier result for an equal address, keeping the list order.
  for (auto& [known, existing] : state_->connect_results) {
    if (known == address) {
      existing = std::move(result);
      return;
    }
  }
  state_->connect_results.emplace_back(address, std::move(result));
}

std::vector<std::pair<std::string, std::uint16_t>> FakePlatform::resolutions() const {
  std::lock_guard lock(state_->mutex);
  return state_->resolution_log;
}

std::vector<FakeConnectAttempt> FakePlatform::connect_attempts() const {
  std::lock_guard lock(state_->mutex);
  return state_->connect_attempts;
}

// Folders and process ------------------------------------------------------------

OsResult<std::filesystem::path> FakePlatform::known_folder_impl(KnownFolder folder) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->known_folders.find(folder);
  // An unset folder gives file not found.
  if (it == state_->known_folders.end()) return make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
  return it->second;
}

OsResult<std::filesystem::path> FakePlatform::temp_folder_impl() {
  std::lock_guard lock(state_->mutex);
  return state_->temp_folder;
}

OsResult<std::filesystem::path> FakePlatform::current_executable_path_impl() {
  std::lock_guard lock(state_->mutex);
  return state_->executable_path;
}

std::vector<CommandLineArgument> FakePlatform::command_line_impl() {
  std::lock_guard lock(state_->mutex);
  return state_->command_line;
}

OsResult<std::string> FakePlatform::current_directory_impl() {
  std::lock_guard lock(state_->mutex);
  return state_->current_directory;
}

OsVersion FakePlatform::os_version_impl() {
  std::lock_guard lock(state_->mutex);
  return state_->os_version;
}

void FakePlatform::set_known_folder(KnownFolder folder, OsResult<std::filesystem::path> path) {
  std::lock_guard lock(state_->mutex);
  state_->known_folders.insert_or_assign(folder, std::move(path));
}

void FakePlatform::set_user_default_ui_language(std::optional<std::string> language) {
  std::lock_guard lock(state_->mutex);
  state_->user_default_ui_language = std::move(language);
}

std::optional<std::string> FakePlatform::user_default_ui_language_impl() {
  std::lock_guard lock(state_->mutex);
  return state_->user_default_ui_language;
}

void FakePlatform::set_temp_folder(OsResult<std::filesystem::path> path) {
  std::lock_guard lock(state_->mutex);
  state_->temp_folder = std::move(path);
}

void FakePlatform::set_executable_path(OsResult<std::filesystem::path> path) {
  std::lock_guard lock(state_->mutex);
  state_->executable_path = std::move(path);
}

void FakePlatform::set_command_line(std::vector<std::string> arguments) {
  std::vector<CommandLineArgument> exact;
  // Each argument is tagged ArgumentConversion::exact, and the whole command line is replaced, its
  // default first entry included.
  for (std::string& text : arguments) exact.push_back(CommandLineArgument{std::move(text), ArgumentConversion::exact});
  set_command_line_arguments(std::move(exact));
}

void FakePlatform::set_command_line_arguments(std::vector<CommandLineArgument> arguments) {
  std::lock_guard lock(state_->mutex);
  state_->command_line = std::move(arguments);
}

void FakePlatform::set_current_directory(OsResult<std::string> directory) {
  std::lock_guard lock(state_->mutex);
  state_->current_directory = std::move(directory);
}

void FakePlatform::set_os_version(OsVersion version) {
  std::lock_guard lock(state_->mutex);
  state_->os_version = version;
}

}  // namespace corvelle::platform::fake
