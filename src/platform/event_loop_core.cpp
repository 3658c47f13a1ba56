/*
 * Implements the run order, job queue and exit request that native loops share, all guarded by one
 * mutex. Jobs and the sink run outside that mutex, each through guard_callback. While the lock is
 * held, the native half only posts wake-ups.
 */
#include "platform/event_loop_core.h"

#include <utility>

#include "platform/callback_guard.h"

namespace corvelle::platform {

int EventLoopCore::run(const RunEventSink& sink) {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::not_started) return exit_code_;
    state_ = State::running;
    // When the native start loses earlier wake-ups, clearing drain_posted_ makes the next post
    // send a fresh one; the drain after ready still runs jobs queued before.
    if (native_.start_on_this_thread_locked() == EarlierWakeUps::lost) drain_posted_ = false;
  }
  native_.before_ready();
  report(sink, PlatformRunEvent{RunEventKind::ready, 0});
  drain();
  if (!exit_requested()) native_.run_until_exit();
  int code;
  {
    std::lock_guard lock(mutex_);
    code = exit_code_;
  }
  // Jobs queued before the exit still run, then the exit event.
  drain();
  {
    std::lock_guard lock(mutex_);
    state_ = State::ended;
  }
  report(sink, PlatformRunEvent{RunEventKind::exit, code});
  // Jobs left after the exit are destroyed outside the lock, so a destructor that posts just gets
  // false.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(jobs_);
  }
  dropped.clear();
  native_.after_end();
  return code;
}

bool EventLoopCore::request_exit(int exit_code) {
  std::lock_guard lock(mutex_);
  if (state_ == State::ended) return false;
  if (!exit_requested_) {
    exit_requested_ = true;
    exit_code_ = exit_code;
  }
  native_.post_exit_locked();
  return true;
}

bool EventLoopCore::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (state_ == State::ended) return false;
  // One wake-up per batch: drain() clears the flag only on finding the queue empty, and a wake-up
  // that cannot be posted refuses the job.
  if (!drain_posted_) {
    if (!native_.post_drain_locked()) return false;
    drain_posted_ = true;
  }
  jobs_.push_back(std::move(job));
  return true;
}

void EventLoopCore::drain() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        drain_posted_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    guard_callback("event loop job", job);
  }
}

bool EventLoopCore::exit_requested() const {
  std::lock_guard lock(mutex_);
  return exit_requested_;
}

void EventLoopCore::run_nested(const std::function<bool()>& done, const std::function<bool()>& handle_one_event) {
  for (;;) {
    if (done()) return;
    if (exit_requested()) return;
    if (!handle_one_event()) return;
  }
}

void EventLoopCore::report(const RunEventSink& sink, const PlatformRunEvent& event) {
  if (!sink) return;
  guard_callback(event.kind == RunEventKind::ready ? "event loop ready" : "event loop exit",
                 [&] { sink(event); });
}

}  // namespace corvelle::platform
