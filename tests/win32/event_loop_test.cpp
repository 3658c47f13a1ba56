// The event loop of the win32 layer: the message loop of the thread that
// made the Platform, jobs posted from other threads, the exit request, and
// threads with a reserved stack.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_platform.h"
#include "win32_test_support.h"

namespace corvelle::platform::win32 {
namespace {

// Job 0 is posted before the loop runs and jobs 1 to 50 from another thread. The exit request is
// posted as a job after them from that same thread, so it runs after all 50. The order then proves
// jobs run in posting order on the loop thread.
TEST(Win32EventLoop, ReportsReadyRunsJobsInOrderAndEndsWithTheRequestedCode) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  EXPECT_EQ(platform->layer_name(), "win32");
  std::vector<int> order;
  // Queued before the loop starts: runs once it runs.
  ASSERT_TRUE(platform->post_to_event_loop([&] { order.push_back(0); }));
  std::vector<RunEventKind> events;
  std::thread poster([&] {
    for (int i = 1; i <= 50; ++i) {
      ASSERT_TRUE(platform->post_to_event_loop([&, i] {
        EXPECT_TRUE(platform->is_event_loop_thread());
        order.push_back(i);
      }));
    }
    // The exit is requested from inside a job, not directly, so it cannot overtake jobs that are
    // still queued.
    ASSERT_TRUE(platform->post_to_event_loop([&] { EXPECT_TRUE(platform->request_exit(7)); }));
  });
  // The loop has not started yet, and a freshly made thread is not the loop thread.
  EXPECT_FALSE([&] {
    bool on_loop = false;
    std::thread([&] { on_loop = platform->is_event_loop_thread(); }).join();
    return on_loop;
  }());
  // The callback sees exactly ready and then exit, and the exit event carries the code that
  // run_event_loop returns.
  int code = platform->run_event_loop([&](const PlatformRunEvent& event) {
    events.push_back(event.kind);
    if (event.kind == RunEventKind::exit) {
      EXPECT_EQ(event.exit_code, 7);
    }
  });
  poster.join();
  EXPECT_EQ(code, 7);
  ASSERT_EQ(order.size(), 51u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(events, (std::vector<RunEventKind>{RunEventKind::ready, RunEventKind::exit}));
  // Once ended, nothing more can be delivered.
  EXPECT_FALSE(platform->post_to_event_loop([] {}));
  EXPECT_FALSE(platform->request_exit(1));
}

// An exit asked for before the loop runs is kept. The second request does not replace the first
// code, and a job queued after the request still runs before the loop returns 3.
TEST(Win32EventLoop, AnExitRequestedBeforeTheLoopEndsItAfterTheQueuedJobs) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  ASSERT_TRUE(platform->request_exit(3));
  ASSERT_TRUE(platform->request_exit(4));  // the first code stays
  bool job_ran = false;
  ASSERT_TRUE(platform->post_to_event_loop([&] { job_ran = true; }));
  EXPECT_EQ(platform->run_event_loop(nullptr), 3);
  EXPECT_TRUE(job_ran);
}

TEST(Win32EventLoop, AnExitRequestedFromAnotherThreadEndsARunningLoop) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  std::thread asker;
  int code = platform->run_event_loop([&](const PlatformRunEvent& event) {
    if (event.kind != RunEventKind::ready) return;
    // The thread is started from the ready event. Its 100 ms sleep means the request most likely
    // arrives while the loop is waiting, not before it starts.
    asker = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(platform->request_exit(42));
    });
  });
  // The asker is joined only after the loop returns; it was created inside the callback.
  asker.join();
  EXPECT_EQ(code, 42);
}

// The loop belongs to the thread that runs it, not the one that made the platform. A job queued
// earlier still runs, and a job posted later runs on the runner thread.
TEST(Win32EventLoop, ALoopRunOnAnotherThreadThanTheOneThatMadeThePlatformRunsTheJobsThere) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  bool queued_early_ran = false;
  ASSERT_TRUE(platform->post_to_event_loop([&] { queued_early_ran = true; }));
  DWORD loop_thread = 0;
  DWORD job_thread = 0;
  int code = -1;
  std::thread runner([&] {
    loop_thread = GetCurrentThreadId();
    code = platform->run_event_loop([&](const PlatformRunEvent& event) {
      if (event.kind != RunEventKind::ready) return;
      std::thread([&] {
        (void)platform->post_to_event_loop([&] {
          job_thread = GetCurrentThreadId();
          (void)platform->request_exit(9);
        });
      }).detach();
    });
  });
  runner.join();
  EXPECT_EQ(code, 9);
  EXPECT_TRUE(queued_early_ran);
  EXPECT_EQ(job_thread, loop_thread);
}

// A nested loop runs posted jobs while waiting inside the outer loop's callback. It returns as
// soon as its predicate is true after a job.
TEST(Win32EventLoop, ANestedLoopRunsJobsUntilDoneOrUntilAnExitIsRequested) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  std::vector<std::string> order;
  std::thread helper;
  int code = platform->run_event_loop([&](const PlatformRunEvent& event) {
    if (event.kind != RunEventKind::ready) return;
    std::atomic<bool> done{false};
    helper = std::thread([&] {
      ASSERT_TRUE(platform->post_to_event_loop([&] { order.push_back("job while nested"); }));
      ASSERT_TRUE(platform->post_to_event_loop([&] { done = true; }));
    });
    // The predicate turns true only after the helper's second job runs, so the first job ran
    // during the nested wait.
    platform->run_nested_event_loop([&] { return done.load(); });
    order.push_back("nested loop done");
    helper.join();
    // An exit request ends a nested wait that would otherwise never end; the
    // outer loop then ends with the requested code.
    helper = std::thread([&] { EXPECT_TRUE(platform->request_exit(5)); });
    // This predicate is never true, so only the exit request from the helper ends this wait. The
    // callback then returns, and the outer loop ends with 5.
    platform->run_nested_event_loop([] { return false; });
    order.push_back("nested loop left for the exit");
  });
  helper.join();
  EXPECT_EQ(code, 5);
  EXPECT_EQ(order, (std::vector<std::string>{"job while nested", "nested loop done",
                                             "nested loop left for the exit"}));
}

TEST(Win32Threads, ASpawnedThreadRunsItsBodyWithTheAskedStackAndJoins) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  std::atomic<bool> ran{false};
  std::atomic<bool> deep{false};
  // Reserves 8 MiB for the thread's stack.
  auto thread = platform->spawn_thread("config", 8 * 1024 * 1024, [&] {
    // 4 MiB on the stack: only fits in the reserved 8 MiB (the default is 2 MiB).
    volatile char buffer[4 * 1024 * 1024];
    // Both ends of the 4 MiB buffer are written, so the whole span must be usable stack. volatile
    // keeps these writes from being removed.
    buffer[0] = 1;
    buffer[sizeof buffer - 1] = 1;
    deep = buffer[0] == 1;
    ran = true;
  });
  ASSERT_FALSE(thread.has_error()) << thread.error().text();
  thread.value()->join();
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(deep.load());
}

}  // namespace
}  // namespace corvelle::platform::win32
