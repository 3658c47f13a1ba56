/*
 * Keeps one SavedWindowRecord per window label in a Store shared between the service and the event
 * listeners it registers. Set-up loads the cache from a file under the roaming application data
 * folder; each created window is then restored from its record (or its present state is recorded)
 * and gets a listener that updates the record on resizes, moves and close requests. At exit every
 * still-open window is refreshed into the cache and the whole cache is written back. The restoring
 * lock is held while a restore runs so that the listener ignores the resizes and moves the restore
 * itself causes.
 */
#include "services/window_state.h"

#include <system_error>
#include <vector>

#include "config/build_settings.h"
#include "config/built_in_context.h"
#include "support/utf8.h"

namespace corvelle::services {

using framework::AppContext;
using framework::FrameworkResult;
using framework::WebWindow;
using framework::WindowEventInfo;
using framework::WindowEventKind;
using platform::PhysicalPosition;
using platform::PhysicalSize;

namespace {

// Every error this file makes itself (folder, identifier, directory creation, file write) is of
// kind other with a text message.
framework::Error folder_error(const std::string& message) {
  return framework::make_framework_error(framework::ErrorKind::other, message);
}

// x + width in 32-bit arithmetic (two's complement, as the corner test wants
// it: a file with absurd values cannot overflow into undefined behaviour).
std::int32_t add_wrapping(std::int32_t base, std::uint32_t length) {
  // Example: base 2147483000 and length 1000 give -2147483296 after wrapping rather than a value
  // past the int32 range.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + length);
}

// Left and top edges belong to the monitor, right and bottom edges do not.
bool lies_on(const platform::Monitor& monitor, std::int32_t x, std::int32_t y) {
  // Widened to 64 bits so that the position plus the monitor's size cannot overflow. On a monitor
  // at 0,0 of width 1920, x 1919 lies on it and x 1920 does not.
  const std::int64_t left = monitor.position.x;
  const std::int64_t top = monitor.position.y;
  return left <= x && x < left + monitor.size.width && top <= y && y < top + monitor.size.height;
}

// The right and bottom corners are x + width and y + height. Example: x -100, width 300 on a
// monitor spanning 0..1920 gives a right edge of 200, which lies on it, so the window is placed.
bool any_corner_on(const platform::Monitor& monitor, const SavedWindowRecord& r) {
  const std::int32_t right = add_wrapping(r.x, r.width);
  const std::int32_t bottom = add_wrapping(r.y, r.height);
  return lies_on(monitor, r.x, r.y) || lies_on(monitor, right, r.y) ||
         lies_on(monitor, r.x, bottom) || lies_on(monitor, right, bottom);
}

// Applies a saved record in its fixed order; the first failing step ends it.
FrameworkResult<void> apply_record(const WebWindow& window, const SavedWindowRecord& r,
                                   SavedStateMask mask) {
  if (mask.has(SAVE_DECORATIONS)) {
    auto done = framework::set_window_decorations(window, r.decorated);
    if (done.has_error()) return done;
  }
  if (mask.has(SAVE_POSITION)) {
    auto monitors = framework::available_monitors(window.app());
    if (monitors.has_error()) return make_error(std::move(monitors).error());
    // The corner test uses the record's x and y, but a maximised record is placed at prev_x and
    // prev_y, the place the move tracking kept from before maximising.
    const PhysicalPosition position =
        r.maximized ? PhysicalPosition{r.prev_x, r.prev_y} : PhysicalPosition{r.x, r.y};
    // The position is set once for each monitor that holds a corner; when no monitor does, the
    // window keeps the position it has.
    for (const platform::Monitor& monitor : monitors.value()) {
      if (!any_corner_on(monitor, r)) continue;
      auto done = framework::set_window_outer_position(window, position);
      if (done.has_error()) return done;
    }
  }
  if (mask.has(SAVE_SIZE)) {
    auto done = framework::set_window_inner_size(window, PhysicalSize{r.width, r.height});
    if (done.has_error()) return done;
  }
  // Only a saved maximised state acts: a record with maximized false does not restore a maximised
  // window.
  if (mask.has(SAVE_MAXIMIZED) && r.maximized) {
    auto done = framework::maximize_window(window);
    if (done.has_error()) return done;
  }
  if (mask.has(SAVE_FULLSCREEN)) {
    auto done = framework::set_window_fullscreen(window, r.fullscreen);
    if (done.has_error()) return done;
  }
  // A record with visible false leaves the window as it is rather than hiding it.
  if (mask.has(SAVE_VISIBLE) && r.visible) {
    auto shown = framework::show_window(window);
    if (shown.has_error()) return shown;
    auto focused = framework::focus_window(window);
    if (focused.has_error()) return focused;
  }
  return Ok{};
}

// The window's present state as a fresh record (what a window without saved
// state starts with). Unlike a refresh, a side of 0 is kept.
FrameworkResult<SavedWindowRecord> read_present_state(const WebWindow& window,
                                                      SavedStateMask mask) {
  // Members outside the mask keep the values of DEFAULT_WINDOW_RECORD.
  SavedWindowRecord r = DEFAULT_WINDOW_RECORD;
  if (mask.has(SAVE_SIZE)) {
    auto size = framework::window_inner_size(window);
    if (size.has_error()) return make_error(std::move(size).error());
    r.width = size.value().width;
    r.height = size.value().height;
  }
  if (mask.has(SAVE_POSITION)) {
    auto position = framework::window_outer_position(window);
    if (position.has_error()) return make_error(std::move(position).error());
    r.x = position.value().x;
    r.y = position.value().y;
  }
  // The flags in this order; the first failing query ends the reading.
  const struct {
    SavedStateMask bit;
    FrameworkResult<bool> (*query)(const WebWindow&);
    bool* out;
  } flags[] = {
      {SAVE_MAXIMIZED, framework::window_is_maximized, &r.maximized},
      {SAVE_VISIBLE, framework::window_is_visible, &r.visible},
      {SAVE_DECORATIONS, framework::window_is_decorated, &r.decorated},
      {SAVE_FULLSCREEN, framework::window_is_fullscreen, &r.fullscreen},
  };
  // Each entry writes through its pointer into r, so the table's order is the order of the
  // queries.
  for (const auto& flag : flags) {
    if (!mask.has(flag.bit)) continue;
    auto answer = flag.query(window);
    if (answer.has_error()) return make_error(std::move(answer).error());
    *flag.out = answer.value();
  }
  return r;
}

// The answer of a maximised or minimised test; a failed test counts as false.
bool answer_or_false(const FrameworkResult<bool>& answer) { return answer.ok() && answer.value(); }

void track(WindowStateService::Store& store, const WebWindow& window, WindowEventInfo& event) {
  const SavedStateMask mask = store.options.mask;
  switch (event.kind) {
    case WindowEventKind::resized: {
      // The restore's own resizes (raised while it runs) are not the user's.
      if (!mask.has(SAVE_SIZE) || store.restoring_lock.is_held()) return;
      // Sizes reported while maximised or minimised are skipped so that the record keeps the last
      // normal size.
      if (answer_or_false(framework::window_is_maximized(window)) ||
          answer_or_false(framework::window_is_minimized(window))) {
        return;
      }
      std::lock_guard lock(store.cache_mutex);
      auto it = store.window_state_cache.find(window.label());
      // Only windows that window_state_on_ready gave an entry are tracked. Both the resized and
      // moved cases return on the restoring check before taking cache_mutex, which a restore
      // holds.
      if (it == store.window_state_cache.end()) return;
      it->second.width = event.size.width;
      it->second.height = event.size.height;
      return;
    }
    case WindowEventKind::moved: {
      // Moves while maximised count: they keep the place from before
      // maximising in prev_x and prev_y.
      if (!mask.has(SAVE_POSITION) || store.restoring_lock.is_held()) return;
      if (answer_or_false(framework::window_is_minimized(window))) return;
      const bool maximized = answer_or_false(framework::window_is_maximized(window));
      std::lock_guard lock(store.cache_mutex);
      auto it = store.window_state_cache.find(window.label());
      if (it == store.window_state_cache.end()) return;
      // A maximised window reported at the maximised place that the record
      // holds has not moved (a window restored maximised is reported there
      // once the window manager has answered the restore): taking it would
      // overwrite the place from before maximising.
      if (maximized && it->second.x == event.position.x && it->second.y == event.position.y) return;
      // Example: a record at 100,50 whose window is reported maximised at 0,0 becomes prev 100,50
      // and x,y 0,0; a later restore places the window at 100,50 and maximises it.
      it->second.prev_x = it->second.x;
      it->second.prev_y = it->second.y;
      it->second.x = event.position.x;
      it->second.y = event.position.y;
      return;
    }
    case WindowEventKind::close_requested: {
      std::lock_guard lock(store.cache_mutex);
      auto it = store.window_state_cache.find(window.label());
      if (it == store.window_state_cache.end()) return;
      (void)refresh_window_state(window, it->second, mask);
      return;
    }
    default:
      return;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void RestoringLock::lock() {
  // compare_exchange_weak can fail even while the flag is false and overwrites expected with the
  // value it saw, so expected is reset before each retry; wait blocks while the flag still reads
  // true. The lock is not re-entrant: its holder locking again waits like any other thread.
  bool expected = false;
  while (!held_.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
    held_.wait(true, std::memory_order_relaxed);
    expected = false;
  }
}

void RestoringLock::unlock() {
  held_.store(false, std::memory_order_release);
  // Wakes every thread blocked in lock; each then retries the exchange and only one wins.
  held_.notify_all();
}

FrameworkResult<void> refresh_window_state(const WebWindow& window, SavedWindowRecord& record,
                                           SavedStateMask mask) {
  // Both stay false when not queried, which counts as a normal window below.
  bool maximized = false;
  bool minimized = false;
  if (mask.has(SAVE_SIZE | SAVE_POSITION | SAVE_MAXIMIZED)) {
    auto answer = framework::window_is_maximized(window);
    if (answer.has_error()) return make_error(std::move(answer).error());
    maximized = answer.value();
  }
  if (mask.has(SAVE_SIZE | SAVE_POSITION)) {
    auto answer = framework::window_is_minimized(window);
    if (answer.has_error()) return make_error(std::move(answer).error());
    minimized = answer.value();
  }
  if (mask.has(SAVE_MAXIMIZED)) record.maximized = maximized;
  if (mask.has(SAVE_FULLSCREEN)) {
    auto answer = framework::window_is_fullscreen(window);
    if (answer.has_error()) return make_error(std::move(answer).error());
    record.fullscreen = answer.value();
  }
  if (mask.has(SAVE_DECORATIONS)) {
    auto answer = framework::window_is_decorated(window);
    if (answer.has_error()) return make_error(std::move(answer).error());
    record.decorated = answer.value();
  }
  if (mask.has(SAVE_VISIBLE)) {
    auto answer = framework::window_is_visible(window);
    if (answer.has_error()) return make_error(std::move(answer).error());
    record.visible = answer.value();
  }
  const bool normal = !maximized && !minimized;
  // Size and position are taken only from a normal window, so a record saved while maximised or
  // minimised keeps its last normal size and place.
  if (mask.has(SAVE_SIZE) && normal) {
    auto size = framework::window_inner_size(window);
    if (size.has_error()) return make_error(std::move(size).error());
    // A window being created or hidden can report a side of 0; such a size
    // would restore as an invisible window.
    if (size.value().width > 0 && size.value().height > 0) {
      record.width = size.value().width;
      record.height = size.value().height;
    }
  }
  if (mask.has(SAVE_POSITION) && normal) {
    auto position = framework::window_outer_position(window);
    if (position.has_error()) return make_error(std::move(position).error());
    record.x = position.value().x;
    record.y = position.value().y;
  }
  return Ok{};
}

WindowStateService::WindowStateService(WindowStateOptions options)
    : store_(std::make_shared<Store>()) {
  store_->options = std::move(options);
}

FrameworkResult<void> WindowStateService::setup(const AppContext& app, const nlohmann::json*) {
  load_window_states(app);
  return Ok{};
}

void WindowStateService::on_window_created(const WebWindow& window) {
  window_state_on_ready(window);
}

void WindowStateService::on_run_event(const AppContext& app, const framework::RunEvent& event) {
  if (event.kind == framework::RunEventKind::exit) save_window_states_on_exit(app);
}

FrameworkResult<std::filesystem::path> WindowStateService::window_state_file_path(
    const AppContext& app) const {
  auto roaming = app.platform().known_folder(platform::KnownFolder::roaming_app_data);
  if (roaming.has_error()) {
    return make_error(
        folder_error("no roaming application data folder: " + roaming.error().text()));
  }
  const std::string identifier = app.has_config() ? app.config().app_settings.identity.identifier
                                                  : std::string(BUNDLE_IDENTIFIER);
  if (identifier.empty()) return make_error(folder_error("no bundle identifier"));
  // Example: roaming folder R, identifier "a.b" and file name F give R/a.b/F; an empty identifier
  // is an error instead.
  return roaming.value() / identifier / store_->options.file_name;
}

void WindowStateService::load_window_states(const AppContext& app) {
  WindowStateMap loaded;
  if (auto path = window_state_file_path(app); path.ok()) {
    // A missing, unreadable or rejected file starts the run without saved
    // state; the file stays as it is until the next save replaces it.
    if (auto states = read_window_state_file(path.value()); states.ok()) {
      loaded = std::move(states).value();
    }
  }
  // The cache is replaced even when nothing loaded, so it starts empty.
  std::lock_guard lock(store_->cache_mutex);
  store_->window_state_cache = std::move(loaded);
}

void WindowStateService::window_state_on_ready(const WebWindow& window) {
  (void)restore_window_state(window, store_->options.mask);
  {
    std::lock_guard lock(store_->cache_mutex);
    store_->window_state_cache.try_emplace(window.label(), DEFAULT_WINDOW_RECORD);
  }
  (void)framework::add_window_event_listener(
      window, [store = store_](const WebWindow& tracked, WindowEventInfo& event) {
        track(*store, tracked, event);
      });
}

FrameworkResult<void> WindowStateService::restore_window_state(const WebWindow& window,
                                                               SavedStateMask mask) {
  // Taken in this order, restoring lock then cache mutex.
  std::lock_guard restoring(store_->restoring_lock);
  std::lock_guard cache(store_->cache_mutex);
  auto& states = store_->window_state_cache;
  auto saved = states.find(window.label());
  // A saved record equal to DEFAULT_WINDOW_RECORD counts as no saved state: the present state is
  // read and stored instead.
  if (saved != states.end() && saved->second != DEFAULT_WINDOW_RECORD) {
    return apply_record(window, saved->second, mask);
  }
  auto present = read_present_state(window, mask);
  if (present.has_error()) return make_error(std::move(present).error());
  states.insert_or_assign(window.label(), present.value());
  // Here the window is shown and focused whatever its present visibility was.
  if (mask.has(SAVE_VISIBLE)) {
    auto shown = framework::show_window(window);
    if (shown.has_error()) return shown;
    return framework::focus_window(window);
  }
  return Ok{};
}

void WindowStateService::track_window_state(const WebWindow& window, WindowEventInfo& event) {
  track(*store_, window, event);
}

FrameworkResult<void> WindowStateService::save_window_states(const AppContext& app,
                                                             SavedStateMask mask) {
  auto path = window_state_file_path(app);
  if (path.has_error()) return make_error(std::move(path).error());
  std::lock_guard lock(store_->cache_mutex);
  // Windows no longer open keep the record they last had, for example the one refreshed at their
  // close request. The first failed refresh ends the save before anything is written.
  for (auto& [label, record] : store_->window_state_cache) {
    auto window = framework::find_web_window(app, label);
    if (!window) continue;
    auto refreshed = refresh_window_state(*window, record, mask);
    if (refreshed.has_error()) return refreshed;
  }
  std::error_code created;
  std::filesystem::create_directories(path.value().parent_path(), created);
  if (created) {
    return make_error(folder_error("cannot create " + utf8::path_text(path.value().parent_path()) + ": " +
                                   created.message()));
  }
  // The whole cache, open windows and closed ones, is serialised into one file that replaces the
  // old one.
  auto written = replace_file_atomically(path.value(),
                                         serialize_window_state_file(store_->window_state_cache));
  if (written.has_error()) return make_error(folder_error(written.error().message));
  return Ok{};
}

void WindowStateService::save_window_states_on_exit(const AppContext& app) {
  (void)save_window_states(app, store_->options.mask);
}

// A copy made under the lock, so the caller's map does not change with later events.
WindowStateMap WindowStateService::window_states() const {
  std::lock_guard lock(store_->cache_mutex);
  return store_->window_state_cache;
}

std::shared_ptr<framework::Service> make_shell_window_state_service() {
  // The shell's service: the built-in file name and SHELL_SAVED_STATE_MASK decide what is saved
  // and restored.
  return std::make_shared<WindowStateService>(
      WindowStateOptions{std::string(WINDOW_STATE_FILE_NAME), SHELL_SAVED_STATE_MASK});
}

}  // namespace corvelle::services
