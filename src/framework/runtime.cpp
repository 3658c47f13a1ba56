#include "framework/runtime.h"

#include <asio/async_result.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <limits>

#include "framework/app_shared.h"
#include "framework/fatal.h"

namespace corvelle::framework {

namespace {

thread_local AsyncRuntime* current_worker_runtime = nullptr;

// Ends one counted job when it goes out of scope (also when the job throws).
struct JobFinish {
  AsyncRuntime* runtime;
  ~JobFinish() { runtime->job_finished(); }
};

// How a job relates to the one that queues it.
enum class JobRelation {
  // An independent job: any idle worker may be woken for it.
  fork,
  // The rest of the queuing job's own work (a finished task's completion):
  // queued on the calling worker's own list, when a worker queues it, and
  // run by that worker next, without waking another one.
  continuation,
};

// The runtime's executor: the io_context's, counting every job from the
// moment it is queued until it has run, so that wait_until_idle() knows when
// nothing is left to do. Satisfies the standard executor requirements that
// asio::any_io_executor asks for (context query, blocking.never).
//
// The continuation form never gives up its relationship (asio::post prefers
// "fork"; a preference it does not support is ignored): it is the executor of
// the completion of a spawned task, whose work is only to look at the task's
// outcome.
class CountingExecutor {
 public:
  CountingExecutor(asio::io_context::executor_type inner, AsyncRuntime* runtime,
                   JobRelation relation = JobRelation::fork) noexcept
      : inner_(inner), runtime_(runtime), relation_(relation) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return asio::query(inner_, asio::execution::context);
  }
  static constexpr asio::execution::blocking_t::never_t query(
      asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  CountingExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
  CountingExecutor continuation() const noexcept {
    return CountingExecutor(inner_, runtime_, JobRelation::continuation);
  }

  template <class F>
  void execute(F&& f) const {
    runtime_->job_started();
    auto job = [runtime = runtime_, f = std::forward<F>(f)]() mutable {
      JobFinish finish{runtime};
      std::move(f)();
    };
    auto never = asio::require(inner_, asio::execution::blocking.never);
    if (relation_ == JobRelation::continuation) {
      asio::execution::execute(asio::require(never, asio::execution::relationship.continuation), std::move(job));
    } else {
      asio::execution::execute(never, std::move(job));
    }
  }

  friend bool operator==(const CountingExecutor& a, const CountingExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.runtime_ == b.runtime_ && a.relation_ == b.relation_;
  }
  friend bool operator!=(const CountingExecutor& a, const CountingExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  asio::io_context::executor_type inner_;
  AsyncRuntime* runtime_;
  JobRelation relation_;
};

}  // namespace

AsyncRuntime::AsyncRuntime(platform::Clock& clock, std::size_t worker_threads) : clock_(clock) {
  if (worker_threads == 0) {
    worker_threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  }
  work_guard_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
      io_.get_executor());
  settle_hook_ = clock_.add_settle_hook([this] { wait_until_idle(); });
  for (std::size_t i = 0; i < worker_threads; ++i) {
    workers_.emplace_back([this] {
      current_worker_runtime = this;
      set_current_thread_name("async-runtime-worker");
      try {
        io_.run();
      } catch (const std::exception& error) {
        fatal_error(format_text("a task of the asynchronous runtime failed: {}", error.what()));
      } catch (...) {
        fatal_error("a task of the asynchronous runtime failed");
      }
      current_worker_runtime = nullptr;
      if (freed_by_ == std::this_thread::get_id()) delete this;
    });
  }
}

AsyncRuntime::~AsyncRuntime() { stop(); }

void AsyncRuntime::destroy(std::unique_ptr<AsyncRuntime> runtime) {
  if (!runtime || !runtime->is_worker_thread()) return;  // the destructor, on this thread
  AsyncRuntime* self = runtime.release();
  self->freed_by_ = std::this_thread::get_id();
  self->stop();
}

void AsyncRuntime::stop() {
  if (stopped_) return;
  stopped_ = true;
  clock_.remove_settle_hook(settle_hook_);
  std::map<std::uint64_t, PendingSleep> dropped;
  {
    std::lock_guard lock(timers_mutex_);
    stopping_ = true;
    dropped.swap(timers_);
  }
  // Cancels the clock's timers and destroys the suspended tasks' handlers.
  dropped.clear();
  work_guard_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // destroy() on this worker: it frees the runtime
    } else {
      worker.join();
    }
  }
}

asio::any_io_executor AsyncRuntime::executor() {
  return asio::any_io_executor(CountingExecutor(io_.get_executor(), this));
}

void AsyncRuntime::spawn(asio::awaitable<void> task) {
  // The completion runs on the worker that finished the task, right after
  // it: waking another worker only to look at the outcome would cost a
  // thread hand-over for every task.
  auto completion = CountingExecutor(io_.get_executor(), this).continuation();
  asio::co_spawn(executor(), std::move(task), asio::bind_executor(completion, [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      fatal_error(format_text("a task of the asynchronous runtime failed: {}", e.what()));
    } catch (...) {
      fatal_error("a task of the asynchronous runtime failed");
    }
  }));
}

void AsyncRuntime::post(std::function<void()> job) { asio::post(executor(), std::move(job)); }

std::uint64_t AsyncRuntime::add_sleep(platform::Instant deadline, std::function<void()> resume) {
  std::uint64_t id;
  {
    std::lock_guard lock(timers_mutex_);
    if (stopping_) return 0;
    id = next_timer_++;
    timers_.emplace(id, PendingSleep{platform::TimerRegistration(), std::move(resume)});
  }
  // Registered after the entry exists, since the clock may fire at once.
  auto registration = clock_.call_at(deadline, [this, id] { wake_sleep(id); });
  std::lock_guard lock(timers_mutex_);
  auto it = timers_.find(id);
  if (it != timers_.end()) {
    it->second.registration = std::move(registration);
  } else if (!stopping_) {
    registration.release();  // it has fired already
  }
  // Otherwise stop() dropped the entry in between: the registration cancels
  // the timer as it goes, which would otherwise reach a freed runtime.
  return id;
}

void AsyncRuntime::wake_sleep(std::uint64_t id) {
  std::function<void()> resume;
  {
    std::lock_guard lock(timers_mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second.registration.release();  // fired: nothing to cancel
    resume = std::move(it->second.resume);
    timers_.erase(it);
  }
  resume();
}

asio::awaitable<void> AsyncRuntime::sleep_until(platform::Instant deadline) {
  if (clock_.now() >= deadline) co_return;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this, deadline](auto handler) {
        using Handler = decltype(handler);
        auto holder = std::make_shared<Handler>(std::move(handler));
        auto target = asio::get_associated_executor(*holder, executor());
        // The resumption is a job of the task's executor, so it is counted.
        add_sleep(deadline,
                  [holder, target] { asio::post(target, [holder]() mutable { (*holder)(); }); });
      },
      asio::use_awaitable);
}

asio::awaitable<void> AsyncRuntime::sleep_for(platform::Duration duration) {
  co_await sleep_until(clock_.now() + duration);
}

platform::Instant AsyncRuntime::deadline_after(platform::Instant now, std::uint64_t seconds,
                                               std::uint32_t nanoseconds) {
  using Wide = unsigned __int128;
  constexpr Wide max = static_cast<Wide>(std::numeric_limits<platform::Duration::rep>::max());
  Wide start = now.since_origin.count() < 0 ? 0 : static_cast<Wide>(now.since_origin.count());
  Wide total = static_cast<Wide>(seconds) * 1'000'000'000u + nanoseconds;
  if (start + total > max) {
    return now + std::chrono::seconds(946'080'000);
  }
  return platform::Instant{now.since_origin +
                           platform::Duration(static_cast<platform::Duration::rep>(total))};
}

asio::awaitable<void> AsyncRuntime::sleep_for(std::uint64_t seconds, std::uint32_t nanoseconds) {
  co_await sleep_until(deadline_after(clock_.now(), seconds, nanoseconds));
}

void AsyncRuntime::wait_until_idle() {
  if (is_worker_thread()) return;
  std::unique_lock lock(idle_mutex_);
  idle_changed_.wait(lock, [&] { return busy_jobs_ == 0; });
}

bool AsyncRuntime::is_worker_thread() const { return current_worker_runtime == this; }

void AsyncRuntime::job_started() {
  std::lock_guard lock(idle_mutex_);
  ++busy_jobs_;
}

void AsyncRuntime::job_finished() {
  bool idle;
  {
    std::lock_guard lock(idle_mutex_);
    idle = --busy_jobs_ == 0;
  }
  if (idle) idle_changed_.notify_all();
}

RuntimeParkScope::RuntimeParkScope(AsyncRuntime& runtime) {
  if (runtime.is_worker_thread()) {
    runtime_ = &runtime;
    runtime_->job_finished();
  }
}

RuntimeParkScope::~RuntimeParkScope() {
  if (runtime_ != nullptr) runtime_->job_started();
}

AsyncRuntime& init_async_runtime_once(const AppContext& app) {
  AppShared& shared = app.shared();
  // Callers that arrive while the runtime is being created wait here.
  std::lock_guard lock(shared.runtime_mutex);
  if (!shared.runtime) shared.runtime = std::make_unique<AsyncRuntime>(shared.platform->clock());
  return *shared.runtime;
}

AsyncRuntime* existing_async_runtime(const AppContext& app) {
  AppShared& shared = app.shared();
  std::lock_guard lock(shared.runtime_mutex);
  return shared.runtime.get();
}

void spawn_detached(const AppContext& app, asio::awaitable<void> task) {
  init_async_runtime_once(app).spawn(std::move(task));
}

}  // namespace corvelle::framework
