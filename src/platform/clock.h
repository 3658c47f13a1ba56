// The monotonic clock of the platform, with timers.
//
// Every timer of the shell (the asynchronous runtime's sleeps, and through
// them the update schedule) and every elapsed-time reading (the bounce guard)
// goes through one Clock, so that tests can replace real time by virtual time:
// the fake layer's clock only moves when a test advances it, and a test can run
// "8 s, then 86,400 s" without waiting.
//
// SteadyClock is the real clock, shared by the native layers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace corvelle::platform {

using Duration = std::chrono::nanoseconds;

// A reading of a monotonic clock: the time since an arbitrary origin that
// stays fixed for the clock's life. Only differences of two readings of the
// same clock mean anything.
struct Instant {
  Duration since_origin{0};

  friend auto operator<=>(const Instant&, const Instant&) = default;
  friend bool operator==(const Instant&, const Instant&) = default;
  // Saturates at the largest representable reading instead of overflowing.
  friend Instant operator+(Instant at, Duration d);
};

// The time from `earlier` to `later`; none when `later` reads earlier.
std::optional<Duration> elapsed_between(Instant earlier, Instant later);

class Clock;

// A pending timer of a Clock. Destroying it (or calling cancel()) before the
// deadline cancels the timer; after the callback has started, cancelling does
// nothing. Move-only. Must not outlive its clock.
class [[nodiscard]] TimerRegistration {
 public:
  TimerRegistration() = default;
  TimerRegistration(Clock* clock, std::uint64_t id) : clock_(clock), id_(id) {}
  TimerRegistration(TimerRegistration&& other) noexcept;
  TimerRegistration& operator=(TimerRegistration&& other) noexcept;
  TimerRegistration(const TimerRegistration&) = delete;
  TimerRegistration& operator=(const TimerRegistration&) = delete;
  ~TimerRegistration() { cancel(); }

  void cancel();
  // Forget the timer without cancelling it: it fires at its deadline.
  void release() { clock_ = nullptr; }
  bool is_pending_registration() const { return clock_ != nullptr; }

 private:
  Clock* clock_ = nullptr;
  std::uint64_t id_ = 0;
};

// Whether a clock follows the real passage of time or only moves when told.
enum class ClockKind { real_time, virtual_time };

// The platform's monotonic clock.
//
// Public members are non-virtual and forward to the protected *_impl members
// that a layer overrides; the settle hooks are shared logic kept here.
class Clock {
 public:
  virtual ~Clock() = default;

  Instant now() const { return now_impl(); }
  ClockKind kind() const { return kind_impl(); }

  // Calls `due` once, on a thread of the clock's choosing (never inside this
  // call), as soon as now() has reached `deadline`. `due` must return quickly:
  // it is meant to hand work to another thread (the runtime posts a job).
  TimerRegistration call_at(Instant deadline, std::function<void()> due) {
    return TimerRegistration(this, call_at_impl(deadline, std::move(due)));
  }

  // Settle hooks, for virtual-time clocks. A virtual clock that is advanced
  // across several deadlines fires them one deadline at a time and, after each
  // one, runs every settle hook; a hook waits until the work that the fired
  // timers started has come to rest (the asynchronous runtime registers one
  // that waits until its workers are idle), so that a timer set by that work
  // (the next sleep of a periodic task) is seen by the same advance. Real-time
  // clocks never run them. Returns an id for remove_settle_hook.
  std::uint64_t add_settle_hook(std::function<void()> hook);
  void remove_settle_hook(std::uint64_t id);

 protected:
  virtual Instant now_impl() const = 0;
  virtual ClockKind kind_impl() const = 0;
  // Returns the timer's id (never 0).
  virtual std::uint64_t call_at_impl(Instant deadline, std::function<void()> due) = 0;
  virtual void cancel_impl(std::uint64_t id) = 0;

  // Runs the settle hooks (for virtual clocks), outside any lock of the clock.
  void run_settle_hooks();

 private:
  friend class TimerRegistration;
  std::mutex settle_mutex_;
  std::map<std::uint64_t, std::function<void()>> settle_hooks_;
  std::uint64_t next_settle_id_ = 1;
};

// The real monotonic clock (std::chrono::steady_clock), with one timer thread
// that sleeps until the nearest deadline and runs due callbacks there.
class SteadyClock final : public Clock {
 public:
  SteadyClock();
  ~SteadyClock() override;
  SteadyClock(const SteadyClock&) = delete;
  SteadyClock& operator=(const SteadyClock&) = delete;

 protected:
  Instant now_impl() const override;
  ClockKind kind_impl() const override { return ClockKind::real_time; }
  std::uint64_t call_at_impl(Instant deadline, std::function<void()> due) override;
  void cancel_impl(std::uint64_t id) override;

 private:
  void timer_thread_body();

  std::chrono::steady_clock::time_point origin_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // deadline -> (id, callback); ids index into the same entries.
  std::multimap<Instant, std::pair<std::uint64_t, std::function<void()>>> timers_;
  std::uint64_t next_id_ = 1;
  std::uint64_t running_id_ = 0;  // the timer whose callback runs now
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace corvelle::platform
