// The event loop's core, shared by the native layers, on a scripted native
// loop: a queue of native messages (the drain and exit wake-ups the core
// posts, and events the test adds) that run_until_exit() handles in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop_core.h"
#include "support/trace.h"
#include "test_support/lines.h"

namespace corvelle::platform {
namespace {

class ScriptedLoop final : public EventLoopCore::NativeLoop {
 public:
  EventLoopCore core{*this};
  // What the core asked of the native side, in order (read once the loop
  // has ended, or through calls_so_far()).
  std::vector<std::string> calls;
  // What the jobs, the sink and the native events did, in order.
  std::vector<std::string> seen;
  bool accepts_wake_ups = true;
  EventLoopCore::EarlierWakeUps on_start = EventLoopCore::EarlierWakeUps::arrive;

  RunEventSink sink() {
    return [this](const PlatformRunEvent& event) {
      add_seen(event.kind == RunEventKind::ready ? "ready" : "exit " + std::to_string(event.exit_code));
    };
  }
  std::function<void()> job(std::string name) {
    return [this, name] { add_seen(name); };
  }
  void add_seen(std::string line) {
    std::lock_guard lock(mutex_);
    seen.push_back(std::move(line));
  }
  std::vector<std::string> seen_so_far() {
    std::lock_guard lock(mutex_);
    return seen;
  }
  std::vector<std::string> calls_so_far() {
    std::lock_guard lock(mutex_);
    return calls;
  }
  void add_call(std::string line) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(line));
  }
  // A native event (a window message, say) that records `name`.
  void native_event(std::string name) { push("event " + name); }

  // Waits for and handles one native message; false for the exit wake-up.
  bool handle_one() {
    std::string message;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !messages_.empty(); });
      message = std::move(messages_.front());
      messages_.pop_front();
    }
    if (message == "drain") {
      core.drain();
    } else if (message == "exit") {
      return false;
    } else {
      add_seen(message);
    }
    return true;
  }

  EventLoopCore::EarlierWakeUps start_on_this_thread_locked() override {
    add_call("start");
    return on_start;
  }
  void before_ready() override { add_call("before ready"); }
  bool post_drain_locked() override {
    add_call("post drain");
    if (!accepts_wake_ups) return false;
    push("drain");
    return true;
  }
  void post_exit_locked() override {
    add_call("post exit");
    push("exit");
  }
  void run_until_exit() override {
    add_call("run native");
    while (handle_one()) {
    }
  }
  void after_end() override { add_call("after end"); }

 private:
  void push(std::string message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> messages_;
};

using Lines = std::vector<std::string>;

TEST(EventLoopCore, RunsReadyTheQueuedJobsAndThoseQueuedBeforeTheExitThenExit) {
  ScriptedLoop loop;
  ASSERT_TRUE(loop.core.post(loop.job("early 1")));
  ASSERT_TRUE(loop.core.post(loop.job("early 2")));
  ASSERT_TRUE(loop.core.post([&] {
    loop.add_seen("closing");
    ASSERT_TRUE(loop.core.request_exit(3));
    // Queued after the exit request: still runs, before the exit event.
    ASSERT_TRUE(loop.core.post(loop.job("after the request")));
  }));
  EXPECT_EQ(loop.core.run(loop.sink()), 3);
  EXPECT_EQ(loop.seen, (Lines{"ready", "early 1", "early 2", "closing", "after the request", "exit 3"}));
  // One drain wake-up for the jobs queued while none was pending; the exit
  // was asked in the first drain, so the native loop never waited.
  EXPECT_EQ(loop.calls, (Lines{"post drain", "start", "before ready", "post exit", "after end"}));
}

TEST(EventLoopCore, JobsPostedFromAnotherThreadRunOnTheLoopAmongNativeEventsInOrder) {
  ScriptedLoop loop;
  std::thread::id job_thread;
  std::thread run([&] { EXPECT_EQ(loop.core.run(loop.sink()), 0); });
  ASSERT_TRUE(test_support::wait_until([&] {
    auto calls = loop.calls_so_far();
    return std::find(calls.begin(), calls.end(), "run native") != calls.end();
  }));
  loop.native_event("one");
  ASSERT_TRUE(loop.core.post(loop.job("job a")));
  ASSERT_TRUE(loop.core.post([&] {
    loop.add_seen("job b");
    job_thread = std::this_thread::get_id();
  }));
  loop.native_event("two");
  ASSERT_TRUE(loop.core.post([&] { (void)loop.core.request_exit(0); }));
  const std::thread::id loop_thread = run.get_id();
  run.join();
  EXPECT_EQ(loop.seen, (Lines{"ready", "event one", "job a", "job b", "event two", "exit 0"}));
  EXPECT_EQ(job_thread, loop_thread);
}

TEST(EventLoopCore, AnExitAskedBeforeTheRunSkipsTheNativeLoopAndTheFirstCodeWins) {
  ScriptedLoop loop;
  ASSERT_TRUE(loop.core.request_exit(5));
  ASSERT_TRUE(loop.core.request_exit(6));
  ASSERT_TRUE(loop.core.post(loop.job("queued")));
  EXPECT_EQ(loop.core.run(loop.sink()), 5);
  EXPECT_EQ(loop.seen, (Lines{"ready", "queued", "exit 5"}));
  EXPECT_EQ(std::count(loop.calls.begin(), loop.calls.end(), "run native"), 0);
}

TEST(EventLoopCore, AfterTheEndJobsAndExitsAreRefusedAndASecondRunReturnsTheCode) {
  ScriptedLoop loop;
  ASSERT_TRUE(loop.core.request_exit(9));
  ASSERT_EQ(loop.core.run(loop.sink()), 9);
  auto held = std::make_shared<int>(1);
  EXPECT_FALSE(loop.core.post([held] {}));
  EXPECT_EQ(held.use_count(), 1) << "a refused job is not kept";
  EXPECT_FALSE(loop.core.request_exit(1));
  loop.seen.clear();
  EXPECT_EQ(loop.core.run(loop.sink()), 9);
  EXPECT_TRUE(loop.seen.empty());
}

TEST(EventLoopCore, AJobIsRefusedWhenTheNativeLoopCannotBeWoken) {
  ScriptedLoop loop;
  loop.accepts_wake_ups = false;
  EXPECT_FALSE(loop.core.post(loop.job("never")));
  loop.accepts_wake_ups = true;
  ASSERT_TRUE(loop.core.request_exit(0));
  loop.core.run(loop.sink());
  EXPECT_EQ(loop.seen, (Lines{"ready", "exit 0"}));
}

TEST(EventLoopCore, WakeUpsLostByTheStartArePostedAgain) {
  for (auto earlier : {EventLoopCore::EarlierWakeUps::arrive, EventLoopCore::EarlierWakeUps::lost}) {
    ScriptedLoop loop;
    loop.on_start = earlier;
    ASSERT_TRUE(loop.core.post(loop.job("before")));
    ASSERT_TRUE(loop.core.request_exit(0));
    // A job posted from the ready event, before the first drain: with the
    // earlier wake-up lost, it posts one of its own.
    loop.core.run([&](const PlatformRunEvent& event) {
      if (event.kind == RunEventKind::ready) (void)loop.core.post(loop.job("from ready"));
    });
    EXPECT_EQ(std::count(loop.calls.begin(), loop.calls.end(), "post drain"),
              earlier == EventLoopCore::EarlierWakeUps::lost ? 2 : 1);
    EXPECT_EQ(loop.seen, (Lines{"before", "from ready"}));
  }
}

TEST(EventLoopCore, AThrowingJobOrSinkIsTracedAndTheLoopGoesOn) {
  std::vector<std::string> traced;
  set_trace_sink([&](std::string_view line) { traced.emplace_back(line); });
  ScriptedLoop loop;
  ASSERT_TRUE(loop.core.post([] { throw std::runtime_error("job failed"); }));
  ASSERT_TRUE(loop.core.post([] { throw 42; }));
  ASSERT_TRUE(loop.core.post(loop.job("next")));
  ASSERT_TRUE(loop.core.request_exit(0));
  loop.core.run([&](const PlatformRunEvent& event) {
    loop.add_seen(event.kind == RunEventKind::ready ? "ready" : "exit");
    if (event.kind == RunEventKind::ready) throw std::runtime_error("sink failed");
  });
  set_trace_sink({});
  EXPECT_EQ(loop.seen, (Lines{"ready", "next", "exit"}));
  EXPECT_EQ(traced, (Lines{"native callback event loop ready: sink failed",
                           "native callback event loop job: job failed",
                           "native callback event loop job: an exception of an unknown type"}));
}

TEST(EventLoopCore, ANestedLoopHandlesEventsAndJobsUntilDoneOrAnExit) {
  ScriptedLoop loop;
  ASSERT_TRUE(loop.core.post([&] {
    loop.native_event("inside");
    ASSERT_TRUE(loop.core.post(loop.job("nested job")));
    auto both_handled = [&] {
      auto seen = loop.seen_so_far();
      return std::find(seen.begin(), seen.end(), "event inside") != seen.end() &&
             std::find(seen.begin(), seen.end(), "nested job") != seen.end();
    };
    loop.core.run_nested(both_handled, [&] { return loop.handle_one(); });
    loop.add_seen("nested done");
    // An exit request ends a nested loop at once, with its done still false.
    ASSERT_TRUE(loop.core.request_exit(4));
    loop.core.run_nested([] { return false; }, [&] { return loop.handle_one(); });
    loop.add_seen("nested ended by the exit");
  }));
  EXPECT_EQ(loop.core.run(loop.sink()), 4);
  // The drain wake-up of the outer job was queued before the event.
  EXPECT_EQ(loop.seen, (Lines{"ready", "nested job", "event inside", "nested done", "nested ended by the exit",
                              "exit 4"}));
}

TEST(EventLoopCore, ANestedLoopEndsWhenTheNativeLoopCannotGoOn) {
  ScriptedLoop loop;
  int handled = 0;
  loop.core.run_nested([] { return false; }, [&] { return ++handled < 3; });
  EXPECT_EQ(handled, 3);
}

}  // namespace
}  // namespace corvelle::platform
