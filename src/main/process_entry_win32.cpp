// The Windows process entry: a vectored exception handler reports a stack
// overflow, on the stack that SetThreadStackGuarantee keeps for it.
#ifdef _WIN32
#include <windows.h>

// Windows 10's thread names: in kernel32, not declared by the mingw-w64 headers here.
#ifdef __MINGW32__
extern "C" __declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);
#endif

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "framework/fatal.h"
#include "main/process_entry.h"

namespace corvelle::startup {
namespace {

// The name of the calling thread for the report; set by ThreadStackGuard.
thread_local char guard_thread_name[64] = {};
thread_local bool guarded = false;

LONG CALLBACK overflow_handler(EXCEPTION_POINTERS* exception) {
  if (exception->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW && guarded) {
    write_error_text("\nthread '");
    write_error_text(guard_thread_name[0] != '\0' ? guard_thread_name : "<unknown>");
    write_error_text("' has overflowed its stack\nfatal runtime error: stack overflow\n");
    std::abort();
  }
  return EXCEPTION_CONTINUE_SEARCH;  // every other exception keeps its handling
}

}  // namespace

void write_error_text(const char* text) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD length = static_cast<DWORD>(std::strlen(text));
  while (length > 0) {
    DWORD written = 0;
    if (!WriteFile(error, text, length, &written, nullptr) || written == 0) return;
    text += written;
    length -= written;
  }
}

void install_stack_overflow_handler() {
  static std::once_flag once;
  std::call_once(once, [] { AddVectoredExceptionHandler(1, overflow_handler); });
}

ThreadStackGuard::ThreadStackGuard() {
  const std::string name = current_thread_name();
  std::strncpy(guard_thread_name, name.empty() ? "<unnamed>" : name.c_str(),
               sizeof guard_thread_name - 1);
  ULONG guarantee = MAIN_THREAD_STACK_GUARANTEE;
  if (!SetThreadStackGuarantee(&guarantee)) return;
  // The system keeps the handler's stack: nothing is mapped here, the field
  // only marks the guard as in force.
  alternate_stack_ = guard_thread_name;
  alternate_stack_size_ = MAIN_THREAD_STACK_GUARANTEE;
  guarded = true;
}

ThreadStackGuard::~ThreadStackGuard() {
  if (alternate_stack_ == nullptr) return;
  guarded = false;
}

void name_main_thread() {
  set_current_thread_name("main");
  (void)SetThreadDescription(GetCurrentThread(), L"main");
}

}  // namespace corvelle::startup

#endif  // _WIN32
