// The asynchronous runtime: detached tasks, timers on the platform clock in
// virtual time, idleness with parked workers, and the shared runtime.
#include "framework/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "framework/app.h"
#include "framework/fatal.h"
#include "platform/fake/fake_platform.h"

namespace corvelle::framework {
namespace {

using namespace std::chrono_literals;
using platform::Instant;
using platform::fake::FakeClock;

struct Times {
  std::mutex mutex;
  std::vector<Instant> at;
  void add(Instant instant) {
    std::lock_guard lock(mutex);
    at.push_back(instant);
  }
  std::vector<Instant> get() {
    std::lock_guard lock(mutex);
    return at;
  }
};

Instant at_seconds(std::int64_t s) { return Instant{std::chrono::seconds(s)}; }

// The shape of the periodic update task: a first delay, then a check and an
// interval wait, forever.
asio::awaitable<void> periodic(AsyncRuntime& runtime, std::shared_ptr<Times> checks,
                               std::function<void()> check = {}) {
  co_await runtime.sleep_for(8, 0);
  for (;;) {
    checks->add(runtime.now());
    if (check) check();
    co_await runtime.sleep_for(86'400, 0);
  }
}

TEST(AsyncRuntime, TimersRunInVirtualTimeStepByStep) {
  FakeClock clock;
  AsyncRuntime runtime(clock, 2);
  auto checks = std::make_shared<Times>();
  runtime.spawn(periodic(runtime, checks));
  runtime.wait_until_idle();
  EXPECT_EQ(clock.pending_deadlines(), (std::vector<Instant>{at_seconds(8)}));

  clock.advance(8s - 1ns);
  EXPECT_TRUE(checks->get().empty()) << "not before 8 s";
  clock.advance(1ns);
  EXPECT_EQ(checks->get(), (std::vector<Instant>{at_seconds(8)}));
  clock.advance(86'400s - 1ns);
  EXPECT_EQ(checks->get().size(), 1u) << "not before 24 hours after the check";
  clock.advance(1ns);
  EXPECT_EQ(checks->get(), (std::vector<Instant>{at_seconds(8), at_seconds(86'408)}));
}

TEST(AsyncRuntime, OneAdvanceRunsEveryTimerThatFallsDueOnTheWay) {
  FakeClock clock;
  AsyncRuntime runtime(clock, 2);
  auto checks = std::make_shared<Times>();
  runtime.spawn(periodic(runtime, checks));
  runtime.wait_until_idle();
  // The timer set by the first check (at 8 s) is seen by the same advance.
  clock.advance(8s + 2 * 86'400s);
  EXPECT_EQ(checks->get(),
            (std::vector<Instant>{at_seconds(8), at_seconds(86'408), at_seconds(172'808)}));
  EXPECT_EQ(clock.now(), at_seconds(172'808));
}

TEST(AsyncRuntime, TheIntervalCountsFromTheEndOfACheckThatBlocksOnTheUser) {
  FakeClock clock;
  AsyncRuntime runtime(clock, 2);
  auto checks = std::make_shared<Times>();
  std::promise<void> answer;
  auto answered = answer.get_future().share();
  std::atomic<int> blocked_checks{0};
  std::promise<void> check_blocked;
  // The first check waits for the user (a dialog) while its worker is parked.
  runtime.spawn(periodic(runtime, checks, [&] {
    if (blocked_checks++ > 0) return;
    RuntimeParkScope parked(runtime);
    check_blocked.set_value();
    answered.wait();
  }));
  runtime.wait_until_idle();
  clock.advance(8s);  // returns: the blocked worker counts as idle
  check_blocked.get_future().wait();
  clock.advance(600s);  // the dialog stays open for 10 minutes
  EXPECT_TRUE(clock.pending_deadlines().empty()) << "no timer while the check runs";
  answer.set_value();
  clock.wait_for_pending_timers(1);
  EXPECT_EQ(clock.pending_deadlines(), (std::vector<Instant>{at_seconds(8 + 600 + 86'400)}));
  clock.advance(86'400s);
  EXPECT_EQ(checks->get(), (std::vector<Instant>{at_seconds(8), at_seconds(8 + 600 + 86'400)}));
}

TEST(AsyncRuntime, ADeadlineBeyondTheClockRangeIsThirtyYearsAway) {
  Instant now = at_seconds(5);
  EXPECT_EQ(AsyncRuntime::deadline_after(now, 86'400, 0), at_seconds(86'405));
  EXPECT_EQ(AsyncRuntime::deadline_after(now, 8, 500), (Instant{std::chrono::seconds(13) + 500ns}));
  EXPECT_EQ(AsyncRuntime::deadline_after(now, UINT64_MAX, 999'999'999),
            at_seconds(5 + 946'080'000));
  EXPECT_EQ(AsyncRuntime::deadline_after(now, 10'000'000'000ull, 0), at_seconds(5 + 946'080'000));
}

TEST(AsyncRuntime, DestroyingTheRuntimeCancelsPendingSleepsAndDropsTheirTasks) {
  FakeClock clock;
  auto alive = std::make_shared<int>(0);
  {
    AsyncRuntime runtime(clock, 2);
    runtime.spawn([](AsyncRuntime& rt, std::shared_ptr<int> held) -> asio::awaitable<void> {
      co_await rt.sleep_for(1h);
      (void)held;
    }(runtime, alive));
    runtime.wait_until_idle();
    EXPECT_EQ(clock.pending_deadlines().size(), 1u);
    EXPECT_EQ(alive.use_count(), 2);
  }
  EXPECT_TRUE(clock.pending_deadlines().empty());
  EXPECT_EQ(alive.use_count(), 1) << "the suspended task was destroyed";
  clock.advance(2h);  // nothing fires into the gone runtime
}

TEST(AsyncRuntime, RealClockSleepsAndPlainJobs) {
  platform::SteadyClock clock;
  AsyncRuntime runtime(clock, 2);
  std::promise<platform::Duration> slept;
  auto start = clock.now();
  runtime.spawn([](AsyncRuntime& rt, std::promise<platform::Duration>& done,
                   Instant from) -> asio::awaitable<void> {
    co_await rt.sleep_for(20ms);
    done.set_value(rt.now().since_origin - from.since_origin);
  }(runtime, slept, start));
  EXPECT_GE(slept.get_future().get(), 20ms);
  std::promise<bool> ran;
  runtime.post([&] { ran.set_value(runtime.is_worker_thread()); });
  EXPECT_TRUE(ran.get_future().get());
  EXPECT_FALSE(runtime.is_worker_thread());
}

// A task's completion (which looks at how the task ended) runs on the worker
// that finished the task: a task that fails ends the process from that
// worker, also when every other worker is busy.
TEST(AsyncRuntimeDeathTest, AFailedTaskEndsTheProcessFromItsOwnWorker) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::SteadyClock clock;
        AsyncRuntime runtime(clock, 2);
        std::promise<void> hold;
        std::shared_future<void> held = hold.get_future().share();
        std::promise<void> busy;
        runtime.post([&] {
          busy.set_value();
          held.wait();
        });
        busy.get_future().wait();
        runtime.spawn([]() -> asio::awaitable<void> {
          throw std::runtime_error("the check broke");
          co_return;
        }());
        std::this_thread::sleep_for(5s);
        hold.set_value();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(FATAL_EXIT_CODE),
      "thread 'async-runtime-worker' panicked at .*\n"
      "a task of the asynchronous runtime failed: the check broke");
}

// Idleness covers the whole task, its completion included: many short tasks
// spawned from outside and from inside the runtime, and idle means all of
// them have run.
TEST(AsyncRuntime, IdleMeansEverySpawnedTaskAndItsCompletionHaveRun) {
  platform::SteadyClock clock;
  AsyncRuntime runtime(clock, 4);
  std::atomic<int> finished{0};
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 20; ++i) {
      runtime.spawn([](AsyncRuntime& rt, std::atomic<int>& count) -> asio::awaitable<void> {
        rt.spawn([](std::atomic<int>& inner) -> asio::awaitable<void> {
          inner.fetch_add(1);
          co_return;
        }(count));
        count.fetch_add(1);
        co_return;
      }(runtime, finished));
    }
    runtime.wait_until_idle();
    ASSERT_EQ(finished.load(), (round + 1) * 40);
  }
}

TEST(AsyncRuntime, TheSharedRuntimeIsCreatedOnceOnThePlatformClock) {
  auto fake = std::make_shared<platform::fake::FakePlatform>();
  auto app = build_app_with_settings(AppBuilder::with_defaults(), {}, nullptr, fake);
  ASSERT_TRUE(app.ok());
  const AppContext& context = app.value().context();
  EXPECT_EQ(existing_async_runtime(context), nullptr);
  std::vector<std::future<AsyncRuntime*>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(
        std::async(std::launch::async, [&] { return &init_async_runtime_once(context); }));
  }
  AsyncRuntime* first = callers[0].get();
  for (int i = 1; i < 4; ++i) EXPECT_EQ(callers[i].get(), first);
  EXPECT_EQ(existing_async_runtime(context), first);

  auto checks = std::make_shared<Times>();
  spawn_detached(context, periodic(*first, checks));
  first->wait_until_idle();
  fake->fake_clock().advance(8s);
  EXPECT_EQ(checks->get(), (std::vector<Instant>{at_seconds(8)}));
}

}  // namespace
}  // namespace corvelle::framework
