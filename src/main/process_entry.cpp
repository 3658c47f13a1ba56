// The POSIX process entry (signals on an alternate stack); the Windows one is
// process_entry_win32.cpp.
#ifndef _WIN32
#include "main/process_entry.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "framework/fatal.h"

namespace corvelle::startup {
namespace {

// Where the calling thread's stack ends: a fault in [low, high) is an
// overflow. Set by ThreadStackGuard; read by the signal handler.
thread_local std::uintptr_t guard_low = 0;
thread_local std::uintptr_t guard_high = 0;
thread_local char guard_thread_name[64] = {};

// For the main thread the kernel grows the stack down to its limit and keeps
// a gap below it; a fault this far under the lowest address counts.
constexpr std::uintptr_t MAIN_STACK_GAP = 1024 * 1024;

void write_all(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

void fault_handler(int signal_number, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (guard_high != 0 && address >= guard_low && address < guard_high) {
    write_error_text("\nthread '");
    write_error_text(guard_thread_name[0] != '\0' ? guard_thread_name : "<unknown>");
    write_error_text("' has overflowed its stack\nfatal runtime error: stack overflow\n");
    std::abort();
  }
  // Not an overflow: let the fault happen again with its default action.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
}

std::size_t page_size() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

}  // namespace

void write_error_text(const char* text) { write_all(text, std::strlen(text)); }

void install_stack_overflow_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = fault_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
  });
}

ThreadStackGuard::ThreadStackGuard() {
  const std::string name = current_thread_name();
  std::strncpy(guard_thread_name, name.empty() ? "<unnamed>" : name.c_str(),
               sizeof guard_thread_name - 1);

  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* stack_low = nullptr;
  std::size_t stack_size = 0;
  std::size_t guard_size = 0;
  const bool known = pthread_attr_getstack(&attributes, &stack_low, &stack_size) == 0 &&
                     pthread_attr_getguardsize(&attributes, &guard_size) == 0;
  pthread_attr_destroy(&attributes);
  if (!known) return;

  const std::uintptr_t low = reinterpret_cast<std::uintptr_t>(stack_low);
  const bool is_main_thread = getpid() == static_cast<pid_t>(gettid());
  const std::uintptr_t below =
      is_main_thread ? MAIN_STACK_GAP : std::max<std::uintptr_t>(guard_size, page_size());
  guard_low = low > below ? low - below : 0;
  guard_high = low + page_size();

  // The alternate stack the handler runs on: at least the main thread's
  // guarantee, and never less than the system's own minimum.
  const std::size_t minimum = static_cast<std::size_t>(std::max<long>(sysconf(_SC_SIGSTKSZ), 0));
  alternate_stack_size_ = std::max({MAIN_THREAD_STACK_GUARANTEE, minimum, std::size_t{SIGSTKSZ}});
  void* mapping = mmap(nullptr, alternate_stack_size_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    guard_low = guard_high = 0;
    return;
  }
  stack_t alternate{};
  alternate.ss_sp = mapping;
  alternate.ss_size = alternate_stack_size_;
  if (sigaltstack(&alternate, nullptr) != 0) {
    munmap(mapping, alternate_stack_size_);
    guard_low = guard_high = 0;
    return;
  }
  alternate_stack_ = mapping;
}

ThreadStackGuard::~ThreadStackGuard() {
  if (alternate_stack_ == nullptr) return;
  stack_t disable{};
  disable.ss_flags = SS_DISABLE;
  sigaltstack(&disable, nullptr);
  munmap(alternate_stack_, alternate_stack_size_);
  guard_low = guard_high = 0;
}

void name_main_thread() {
  // Only the fatal reports' name: on Linux the main thread's system name is
  // the process's own (ps, /proc/PID/comm, pgrep, system monitors), and every
  // thread started later would inherit it, so it keeps the program's name.
  set_current_thread_name("main");
}

}  // namespace corvelle::startup

#endif  // !_WIN32
