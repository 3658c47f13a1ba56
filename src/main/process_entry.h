// What runs before start-up on the process's main thread: a report for stack
// overflows, the main thread's name, and the report of a failed allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvelle::startup {

// The stack reserved for handling a stack overflow on the main thread.
inline constexpr std::size_t MAIN_THREAD_STACK_GUARANTEE = 20480;

// Gives the calling thread an alternate signal stack and records where its
// stack ends, so that a fault just past that end is reported as a stack
// overflow ("thread '<name>' has overflowed its stack") before the process
// aborts. Other faults keep their default handling. The thread's name is
// taken when the guard is made.
class ThreadStackGuard {
 public:
  ThreadStackGuard();
  ~ThreadStackGuard();
  ThreadStackGuard(const ThreadStackGuard&) = delete;
  ThreadStackGuard& operator=(const ThreadStackGuard&) = delete;

  [[nodiscard]] bool active() const { return alternate_stack_ != nullptr; }

 private:
  void* alternate_stack_ = nullptr;
  std::size_t alternate_stack_size_ = 0;
};

// Installs the process-wide fault handler that ThreadStackGuard relies on.
// Idempotent.
void install_stack_overflow_handler();

// Names the calling thread "main" for fatal reports. On Windows the system's
// thread name is set too; on Linux it is left alone, because there the main
// thread's name is the process's name.
void name_main_thread();

// Writes `text` to standard error without allocating (each system's own
// write call, with no buffering).
void write_error_text(const char* text);

// Writes "memory allocation of {size} bytes failed" to standard error and
// aborts. Safe where the heap is exhausted (it allocates nothing).
[[noreturn]] void report_allocation_failure(std::size_t size);

}  // namespace corvelle::startup
