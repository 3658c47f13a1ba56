/*
 * Implements saturating Instant addition, the checked difference of two readings, the move-only
 * TimerRegistration that cancels through its clock, the settle-hook registry, and SteadyClock.
 * SteadyClock keeps its timers in a multimap ordered by deadline. One background thread sleeps
 * until the earliest deadline and runs that callback with the lock released. It records the
 * callback in running_id_, so a cancel from another thread can wait for it.
 */
#include "platform/clock.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace corvelle::platform {

Instant operator+(Instant at, Duration d) {
  constexpr auto max = Duration::max();
  // Only a positive step can overflow: with at one nanosecond below Duration::max(), adding 5 ns
  // gives Instant{max}.
  if (d.count() > 0 && at.since_origin > max - d) return Instant{max};
  return Instant{at.since_origin + d};
}

std::optional<Duration> elapsed_between(Instant earlier, Instant later) {
  if (later < earlier) return std::nullopt;
  return later.since_origin - earlier.since_origin;
}

TimerRegistration::TimerRegistration(TimerRegistration&& other) noexcept
    : clock_(other.clock_), id_(other.id_) {
  other.clock_ = nullptr;
}

TimerRegistration& TimerRegistration::operator=(TimerRegistration&& other) noexcept {
  if (this != &other) {
    cancel();
    clock_ = other.clock_;
    id_ = other.id_;
    other.clock_ = nullptr;
  }
  return *this;
}

// clock_ is cleared before cancel_impl runs, so the destructor or a second cancel afterwards does
// nothing.
void TimerRegistration::cancel() {
  if (clock_ != nullptr) {
    Clock* clock = clock_;
    clock_ = nullptr;
    clock->cancel_impl(id_);
  }
}

std::uint64_t Clock::add_settle_hook(std::function<void()> hook) {
  std::lock_guard lock(settle_mutex_);
  std::uint64_t id = next_settle_id_++;
  settle_hooks_.emplace(id, std::move(hook));
  return id;
}

void Clock::remove_settle_hook(std::uint64_t id) {
  std::lock_guard lock(settle_mutex_);
  settle_hooks_.erase(id);
}

// Hooks are copied under the lock and run outside it, so a hook may add or remove hooks without
// deadlocking; a hook removed during the run still runs this once.
void Clock::run_settle_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(settle_mutex_);
    for (auto& [id, hook] : settle_hooks_) hooks.push_back(hook);
  }
  for (auto& hook : hooks) hook();
}

// ---------------------------------------------------------------------------

SteadyClock::SteadyClock() : origin_(std::chrono::steady_clock::now()) {
  thread_ = std::thread([this] { timer_thread_body(); });
}

SteadyClock::~SteadyClock() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    timers_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

Instant SteadyClock::now_impl() const {
  return Instant{std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - origin_)};
}

std::uint64_t SteadyClock::call_at_impl(Instant deadline, std::function<void()> due) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  // Equal deadlines keep insertion order; the notify lets the timer thread shorten its wait when
  // the new deadline is the earliest.
  timers_.emplace(deadline, std::make_pair(id, std::move(due)));
  wake_.notify_all();
  return id;
}

void SteadyClock::cancel_impl(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.first == id) {
      timers_.erase(it);
      return;
    }
  }
  // Not pending: it may be running right now; wait for it to finish (unless
  // the cancel comes from inside the callback itself).
  if (std::this_thread::get_id() != thread_.get_id()) {
    // Woken by the notify_all after each callback; the wait is skipped on the timer thread, where
    // running_id_ could only change after this call returned.
    wake_.wait(lock, [&] { return running_id_ != id; });
  }
}

void SteadyClock::timer_thread_body() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = timers_.begin();
    Instant deadline = first->first;
    Instant current = now_impl();
    if (current < deadline) {
      // Wait until the deadline (or until a nearer timer or a stop arrives).
      // (At most an hour at a time, so far deadlines do not overflow the
      // condition variable's time arithmetic.)
      Duration wait_for = deadline.since_origin - current.since_origin;
      wake_.wait_for(lock, std::min<Duration>(wait_for, std::chrono::hours(1)));
      continue;
    }
    auto [id, due] = std::move(first->second);
    timers_.erase(first);
    // Set before the unlock, so a cancel_impl that no longer finds the entry knows to wait.
    running_id_ = id;
    lock.unlock();
    due();
    lock.lock();
    running_id_ = 0;
    wake_.notify_all();
  }
}

}  // namespace corvelle::platform
