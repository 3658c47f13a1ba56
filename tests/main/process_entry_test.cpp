// The process entry's reports: stack overflow, allocation failure, and the
// main thread's name (in reports only: on Linux the process keeps its own).
#include "main/process_entry.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "framework/fatal.h"
#include "platform/fake/fake_platform.h"

namespace corvelle::startup {
namespace {

class ProcessEntryDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Deep enough recursion to run off any stack; the volatile frame keeps the
// compiler from turning it into a loop.
volatile bool keep_going = true;

int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (!keep_going) return frame[0];
  return recurse(depth + 1) + frame[0];
}

// A fault that is no overflow: a store through a null pointer that the
// processor faults on (UBSan's null check, in the sanitizer build, would end
// the process before the fault).
__attribute__((no_sanitize("null"))) void fault_on_null() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

void overflow_on_thread(bool guarded) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  auto body = [](void* argument) -> void* {
    const bool guarded = argument != nullptr;
    set_current_thread_name("overflow-test");
    if (guarded) {
      ThreadStackGuard guard;
      if (!guard.active()) return nullptr;
      (void)recurse(0);
    }
    fault_on_null();
    return nullptr;
  };
  pthread_create(&thread, &attributes, body, guarded ? &attributes : nullptr);
  pthread_join(thread, nullptr);
}

TEST_F(ProcessEntryDeathTest, StackOverflowIsReportedWithTheThreadName) {
  EXPECT_EXIT(
      {
        install_stack_overflow_handler();
        overflow_on_thread(true);
      },
      ::testing::KilledBySignal(SIGABRT),
      "thread 'overflow-test' has overflowed its stack\nfatal runtime error: stack overflow");
}

TEST_F(ProcessEntryDeathTest, StackOverflowOnTheMainThreadIsReported) {
  EXPECT_EXIT(
      {
        install_stack_overflow_handler();
        name_main_thread();
        ThreadStackGuard guard;
        (void)recurse(0);
      },
      ::testing::KilledBySignal(SIGABRT), "thread 'main' has overflowed its stack");
}

TEST_F(ProcessEntryDeathTest, OtherFaultsKeepTheirDefaultAction) {
  EXPECT_EXIT(
      {
        install_stack_overflow_handler();
        overflow_on_thread(false);
      },
      ::testing::KilledBySignal(SIGSEGV), "^$");
}

TEST_F(ProcessEntryDeathTest, AllocationFailureNamesTheSize) {
  EXPECT_EXIT(report_allocation_failure(18446744073709551615ull),
              ::testing::KilledBySignal(SIGABRT),
              "^memory allocation of 18446744073709551615 bytes failed\n$");
  EXPECT_EXIT(report_allocation_failure(0), ::testing::KilledBySignal(SIGABRT),
              "^memory allocation of 0 bytes failed\n$");
}

// The system's name of a thread of this process (/proc/self/task/TID/comm).
std::string system_thread_name(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::string process_name() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// In the death-test child the statement runs on the process's main thread,
// where a system thread name would rename the whole process.
TEST_F(ProcessEntryDeathTest, TheMainThreadIsMainInReportsAndTheProcessKeepsItsName) {
  EXPECT_EXIT(
      {
        const std::string before = process_name();
        name_main_thread();
        std::string failures;
        if (getpid() != static_cast<pid_t>(gettid())) failures += "not the main thread; ";
        if (before.empty() || process_name() != before) {
          failures += "process renamed from '" + before + "' to '" + process_name() + "'; ";
        }
        if (current_thread_name() != "main") failures += "report name '" + current_thread_name() + "'; ";
        // A thread started later through the platform keeps its own name; one
        // started without a name has the program's, not "main".
        platform::fake::FakePlatform platform;
        std::string named;
        auto thread = platform.spawn_thread("corvelle-config", 64 * 1024, [&] {
          named = system_thread_name(static_cast<pid_t>(gettid()));
        });
        if (thread.has_error()) failures += "no thread; ";
        else thread.value()->join();
        if (named != "corvelle-config") failures += "platform thread '" + named + "'; ";
        std::string inherited;
        std::thread([&] { inherited = system_thread_name(static_cast<pid_t>(gettid())); }).join();
        if (inherited != before) failures += "later thread '" + inherited + "'; ";
        std::fputs(failures.empty() ? "names ok\n" : failures.c_str(), stderr);
        std::exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "names ok");
}

}  // namespace
}  // namespace corvelle::startup
