/*
 * Keeps the instance channel's connections within a count and a byte bound, and classifies failed
 * accepts. The budget holds one Entry per connection id, with its last activity and its held
 * bytes, plus a running total held_ that add, hold and remove keep equal to the sum over entries.
 * add and hold close nothing themselves: they drop the chosen ids from the budget and return them,
 * and the caller closes those sockets. idle only reads, so whatever the caller closes from its
 * list it must also remove.
 */
#include "platform/gtk/instance_connections.h"

#include <algorithm>
#include <cerrno>

namespace corvelle::platform::gtk {

InstanceConnectionBudget::Entry* InstanceConnectionBudget::find(int id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
  return it == entries_.end() ? nullptr : &*it;
}

// Ties go to the entry added earliest, because min_element returns the first of equal elements; an
// empty budget gives none.
std::optional<int> InstanceConnectionBudget::quietest() const {
  auto it = std::min_element(entries_.begin(), entries_.end(),
                             [](const Entry& a, const Entry& b) { return a.active < b.active; });
  if (it == entries_.end()) return std::nullopt;
  return it->id;
}

std::vector<int> InstanceConnectionBudget::add(int id, TimePoint now) {
  std::vector<int> closing;
  // Re-adding a known id drops its old entry and its held bytes, so an id is never listed twice
  // and never returned among those to close.
  if (find(id) != nullptr) remove(id);
  while (entries_.size() >= MAX_INSTANCE_CONNECTIONS) {
    // The loop runs only while there is at least one entry, so quietest() has a value here.
    const int quiet = *quietest();
    closing.push_back(quiet);
    remove(quiet);
  }
  entries_.push_back(Entry{id, now, 0});
  return closing;
}

std::vector<int> InstanceConnectionBudget::hold(int id, std::size_t held, TimePoint now) {
  std::vector<int> closing;
  Entry* entry = find(id);
  if (entry == nullptr) return closing;
  // Swaps the entry's old count for the new one in the total: a total of 10 MiB with this entry at
  // 2 MiB, now 9 MiB, gives 17 MiB, which equals the bound and closes nothing.
  held_ = held_ - entry->held + held;
  entry->held = held;
  entry->active = now;
  while (held_ > MAX_INSTANCE_PENDING_BYTES) {
    // The largest first; among equals the one that grew now, so that what
    // was there before is not pushed out by a twin.
    auto largest = std::max_element(entries_.begin(), entries_.end(), [id](const Entry& a, const Entry& b) {
      if (a.held != b.held) return a.held < b.held;
      return a.id != id && b.id == id;
    });
    closing.push_back(largest->id);
    remove(largest->id);
  }
  return closing;
}

void InstanceConnectionBudget::remove(int id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
  if (it == entries_.end()) return;
  held_ -= it->held;
  entries_.erase(it);
}

std::vector<int> InstanceConnectionBudget::idle(TimePoint now) const {
  std::vector<int> quiet;
  for (const Entry& entry : entries_) {
    // Inclusive: an entry last active exactly 2000 ms before now is listed.
    if (now - entry.active >= INSTANCE_CONNECTION_IDLE_LIMIT) quiet.push_back(entry.id);
  }
  return quiet;
}

AcceptFailure accept_failure(int error, bool holding_connections) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return AcceptFailure::wait_for_more;
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
      return AcceptFailure::retry;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return holding_connections ? AcceptFailure::close_quietest : AcceptFailure::pause_listening;
    default:
      // Any other failure may last while the socket stays readable: the
      // handler must not run again at once.
      return AcceptFailure::pause_listening;
  }
}

}  // namespace corvelle::platform::gtk
