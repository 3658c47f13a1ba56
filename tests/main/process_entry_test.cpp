// The process entry's reports: stack overflow, allocation failure, and the
// main thread's name.
#include "main/process_entry.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <string>

#include "framework/fatal.h"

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

TEST(ProcessEntry, MainThreadIsNamedMain) {
  std::string os_name;
  std::string report_name;
  pthread_t thread;
  struct Names {
    std::string* os;
    std::string* report;
  } names{&os_name, &report_name};
  pthread_create(
      &thread, nullptr,
      [](void* argument) -> void* {
        auto* names = static_cast<Names*>(argument);
        name_main_thread();
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        *names->os = name;
        *names->report = current_thread_name();
        return nullptr;
      },
      &names);
  pthread_join(thread, nullptr);
  EXPECT_EQ(os_name, "main");
  EXPECT_EQ(report_name, "main");
}

}  // namespace
}  // namespace corvelle::startup
