// Application events: named events with a JSON payload text, delivered to
// the listeners registered for the name.
//
// Delivery is synchronous: emit() runs every listener of the name on the
// emitting thread, in the order they were added, inside the call, while the
// listener table's lock is held. So a listener must not add or remove
// listeners; doing so from within an emission on the same thread fails with
// ErrorKind::event_listener_table_locked instead of deadlocking. (Emitting
// another event from a listener is allowed.) Other threads that add, remove or
// emit meanwhile wait for the emission to end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/error.h"

namespace corvelle::framework {

using EventId = std::uint32_t;

struct Event {
  std::string_view name;
  // The payload as JSON text ("[\"corvelle://x\"]").
  std::string_view payload;
  EventId id = 0;  // the listener's id
};

using EventListener = std::function<void(const Event&)>;

// True when `name` is not empty and holds only ASCII letters, digits and the
// characters "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

class EventSystem {
 public:
  EventSystem() = default;
  EventSystem(const EventSystem&) = delete;
  EventSystem& operator=(const EventSystem&) = delete;

  // Registers `listener` for `name`; answers the listener's id.
  FrameworkResult<EventId> add_event_listener(std::string_view name, EventListener listener);
  // Removes a listener; removing an unknown id does nothing.
  FrameworkResult<void> remove_event_listener(EventId id);
  // Runs every listener of `name` with the payload, as described above.
  FrameworkResult<void> emit(std::string_view name, std::string_view payload);
  // Drops every listener (the application's end).
  void clear();

  std::size_t listener_count(std::string_view name) const;

 private:
  struct Entry {
    EventId id;
    std::string name;
    EventListener listener;
  };
  bool locked_by_this_thread() const;

  mutable std::recursive_mutex mutex_;
  std::vector<Entry> listeners_;
  EventId next_id_ = 1;
  std::thread::id emitting_thread_{};
  int emission_depth_ = 0;
};

}  // namespace corvelle::framework
