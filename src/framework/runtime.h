// The shared asynchronous runtime: a multi-threaded Asio io_context with C++20
// coroutines (asio::awaitable) and timers on the platform's clock.
//
//   auto& runtime = init_async_runtime_once(app);   // created on first use
//   runtime.spawn(check_for_updates_periodically(app));  // detached
//
//   asio::awaitable<void> check_for_updates_periodically(AppContext app) {
//     auto& runtime = init_async_runtime_once(app);
//     co_await runtime.sleep_for(std::chrono::seconds(8));
//     for (;;) { co_await check(app); co_await runtime.sleep_for(std::chrono::hours(24)); }
//   }
//
// Timers run on platform::Clock, so on the fake layer they run in virtual
// time: FakeClock::advance(8 s) wakes the sleep above, and because the runtime
// registers a settle hook that waits until its workers are idle, one
// advance(8 s + 86,400 s) runs the first check and the second one.
//
// Idle: the runtime counts the jobs it has queued or is running (every job
// that goes through its executor, coroutine steps included). A worker that
// blocks waiting for something outside the runtime (a dialog answer) wraps the
// wait in a RuntimeParkScope, so that it counts as idle meanwhile.
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace corvelle::framework {

class AppContext;

class AsyncRuntime {
 public:
  // Starts `worker_threads` workers (0: one per hardware thread, at least 2).
  AsyncRuntime(platform::Clock& clock, std::size_t worker_threads = 0);
  // Stops the workers and joins them; tasks still suspended are destroyed,
  // pending sleeps are cancelled.
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;

  // Stops and frees `runtime` like its destructor, also from one of its own
  // workers (a task dropped the application's last handle): that worker is
  // still inside the io_context then, so the runtime stops and joins the
  // other workers at once and the calling worker frees it once it has left
  // the io_context.
  static void destroy(std::unique_ptr<AsyncRuntime> runtime);
  // Everything the destructor does but freeing; once only. Must not be
  // called from one of its own workers (destroy() is for that).
  void stop();
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // The executor of the runtime's jobs (counted for idleness).
  asio::any_io_executor executor();

  // Puts `task` on the runtime; nobody waits for it or sees its result. An
  // exception escaping the task is a fatal error.
  void spawn(asio::awaitable<void> task);
  // Queues a plain job to a worker.
  void post(std::function<void()> job);

  // The runtime's monotonic clock reading.
  platform::Instant now() const { return clock_.now(); }
  // Suspends the calling task until the clock reaches `deadline` (at once
  // when it has already passed). Destroying the suspended task removes the
  // timer.
  asio::awaitable<void> sleep_until(platform::Instant deadline);
  // now() + `duration` (saturating).
  asio::awaitable<void> sleep_for(platform::Duration duration);
  // A duration of whole seconds and nanoseconds; when now() plus it would
  // overflow the clock's range, the deadline is now() + 946,080,000 s (30
  // years of 365 days) instead.
  asio::awaitable<void> sleep_for(std::uint64_t seconds, std::uint32_t nanoseconds);
  static platform::Instant deadline_after(platform::Instant now, std::uint64_t seconds,
                                          std::uint32_t nanoseconds);

  // Blocks until no job is queued or running (parked workers count as idle).
  // Must not be called from a worker.
  void wait_until_idle();
  bool is_worker_thread() const;
  std::size_t worker_count() const { return workers_.size(); }

  // The job counter (used by the executor and RuntimeParkScope).
  void job_started();
  void job_finished();

 private:
  platform::Clock& clock_;
  asio::io_context io_;
  std::vector<std::thread> workers_;
  std::uint64_t settle_hook_ = 0;

  std::mutex idle_mutex_;
  std::condition_variable idle_changed_;
  std::size_t busy_jobs_ = 0;

  // Pending sleeps: the clock's registration and the job that resumes the
  // sleeping task.
  struct PendingSleep {
    platform::TimerRegistration registration;
    std::function<void()> resume;
  };
  std::uint64_t add_sleep(platform::Instant deadline, std::function<void()> resume);
  void wake_sleep(std::uint64_t id);

  std::mutex timers_mutex_;
  std::map<std::uint64_t, PendingSleep> timers_;
  std::uint64_t next_timer_ = 1;
  bool stopping_ = false;

  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_guard_;

  bool stopped_ = false;
  // The worker that frees the runtime when its io_context run ends (destroy()
  // called on it).
  std::thread::id freed_by_;
};

// Marks the calling runtime worker as parked (blocked waiting for something
// outside the runtime) for the scope's life; does nothing on other threads.
// The worker counts as busy again only once it has woken up, so a test that
// releases it waits for the effect it expects (the task's next sleep:
// FakeClock::wait_for_pending_timers) rather than for wait_until_idle().
class RuntimeParkScope {
 public:
  explicit RuntimeParkScope(AsyncRuntime& runtime);
  ~RuntimeParkScope();
  RuntimeParkScope(const RuntimeParkScope&) = delete;
  RuntimeParkScope& operator=(const RuntimeParkScope&) = delete;

 private:
  AsyncRuntime* runtime_ = nullptr;
};

// The application's shared runtime, created on the first call (concurrent
// first callers wait for its creation) on the platform's clock; it lives as
// long as the application's shared state.
AsyncRuntime& init_async_runtime_once(const AppContext& app);
// The runtime if it exists already.
AsyncRuntime* existing_async_runtime(const AppContext& app);

// init_async_runtime_once(app).spawn(task).
void spawn_detached(const AppContext& app, asio::awaitable<void> task);

}  // namespace corvelle::framework
