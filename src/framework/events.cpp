/*
 * Validates event names and keeps the application's listener table behind a recursive mutex.
 * During emit, the system records the emission depth and the emitting thread. That lets add,
 * remove and clear detect a call from inside a listener on the same thread and refuse it, while
 * other threads block on the mutex until the emission ends.
 */
#include "framework/events.h"

#include <algorithm>

namespace corvelle::framework {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

// Caller holds mutex_. This is true only while an emission is running on the calling thread.
bool EventSystem::locked_by_this_thread() const {
  return emission_depth_ > 0 && emitting_thread_ == std::this_thread::get_id();
}

namespace {
Error table_locked() {
  return make_framework_error(ErrorKind::event_listener_table_locked,
                              "listeners cannot be added or removed while an event is emitted");
}
}  // namespace

FrameworkResult<EventId> EventSystem::add_event_listener(std::string_view name,
                                                         EventListener listener) {
  // The name is checked before taking the lock, so an invalid name fails even during an emission.
  if (!is_valid_event_name(name)) {
    return make_error(make_framework_error(
        ErrorKind::invalid_event_name,
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  }
  std::lock_guard lock(mutex_);
  if (locked_by_this_thread()) return make_error(table_locked());
  // Ids start at 1 and rise by one for each successful add.
  EventId id = next_id_++;
  listeners_.push_back(Entry{id, std::string(name), std::move(listener)});
  return id;
}

FrameworkResult<void> EventSystem::remove_event_listener(EventId id) {
  std::lock_guard lock(mutex_);
  if (locked_by_this_thread()) return make_error(table_locked());
  std::erase_if(listeners_, [id](const Entry& entry) { return entry.id == id; });
  return Ok{};
}

FrameworkResult<void> EventSystem::emit(std::string_view name, std::string_view payload) {
  if (!is_valid_event_name(name)) {
    return make_error(make_framework_error(
        ErrorKind::invalid_event_name,
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  }
  std::lock_guard lock(mutex_);
  // Saves the outer value so a nested emit from a listener restores it. The recursive mutex lets
  // that nested emit lock again on the same thread.
  std::thread::id outer_thread = emitting_thread_;
  emitting_thread_ = std::this_thread::get_id();
  ++emission_depth_;
  // The table cannot change during the emission (changes from this thread are
  // refused, other threads wait for the lock), so iterating it is safe.
  for (const Entry& entry : listeners_) {
    // Names must match exactly. Each listener receives its own id in the Event.
    if (entry.name == name) entry.listener(Event{name, payload, entry.id});
  }
  --emission_depth_;
  emitting_thread_ = outer_thread;
  return Ok{};
}

void EventSystem::clear() {
  // Declared before the lock so the removed listeners are destroyed after the lock is released.
  // Inside an emission on this thread, clear returns silently and removes nothing.
  std::vector<Entry> dropped;
  std::lock_guard lock(mutex_);
  if (locked_by_this_thread()) return;
  dropped.swap(listeners_);
}

// Counts only exact name matches.
std::size_t EventSystem::listener_count(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(listeners_.begin(), listeners_.end(),
                                                [&](const Entry& e) { return e.name == name; }));
}

}  // namespace corvelle::framework
