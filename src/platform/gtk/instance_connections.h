// The bounds of the instance channel's receiving end, as plain rules that
// the socket code applies: how many connections it keeps open, how long a
// quiet one may stay, how many bytes it holds over all messages still
// arriving, and what a failed accept leads to. A second launch connects,
// sends its one message at once and waits for the answer, so it is never
// the connection that has been quiet longest nor the one holding most; a
// process that opens connections and sends nothing, or sends messages that
// never end, is what the bounds push out.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace corvelle::platform::gtk {

// Connections kept open at a time; a new one pushes out the one that has
// been quiet longest.
inline constexpr std::size_t MAX_INSTANCE_CONNECTIONS = 64;
// A connection that has received nothing for this long is closed.
inline constexpr std::chrono::milliseconds INSTANCE_CONNECTION_IDLE_LIMIT{2000};
// Bytes held over all connections for messages still arriving: one message
// of the largest size and some room beside it. Past it, the connection that
// holds most is closed.
inline constexpr std::size_t MAX_INSTANCE_PENDING_BYTES = (16u << 20) + (1u << 20);
// How long the listening socket is left alone after an accept that failed
// for want of descriptors with no connection to give up.
inline constexpr std::chrono::milliseconds ACCEPT_PAUSE{200};

class InstanceConnectionBudget {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A new connection `id`, active at `now`; returns the connections to close
  // to make room for it (never `id`).
  [[nodiscard]] std::vector<int> add(int id, TimePoint now);
  // `id` received bytes at `now` and now holds `held` bytes (0 once its
  // message was taken); returns the connections to close to keep the total
  // within the bound (possibly `id` itself).
  [[nodiscard]] std::vector<int> hold(int id, std::size_t held, TimePoint now);
  void remove(int id);
  // The connection that has been quiet longest; none when there is none.
  [[nodiscard]] std::optional<int> quietest() const;
  // The connections quiet since `now` minus the idle limit or earlier.
  [[nodiscard]] std::vector<int> idle(TimePoint now) const;

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] std::size_t held_bytes() const { return held_; }

 private:
  struct Entry {
    int id = 0;
    TimePoint active;
    std::size_t held = 0;
  };
  Entry* find(int id);
  std::vector<Entry> entries_;
  std::size_t held_ = 0;
};

// What the listening end does after accept() failed with `error`.
enum class AcceptFailure {
  retry,             // interrupted, or the peer gave up before it was taken
  wait_for_more,     // nothing more is waiting
  close_quietest,    // out of descriptors: close the quietest connection, retry
  pause_listening,   // out of descriptors with none to give up: wait a little
};
[[nodiscard]] AcceptFailure accept_failure(int error, bool holding_connections);

}  // namespace corvelle::platform::gtk
