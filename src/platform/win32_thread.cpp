// The thread start of the platform interface on Windows (every layer of the
// Windows build, the fake one in tests included): _beginthreadex, so that the
// C runtime is set up for the thread, with the stack size as a reservation,
// and the name through SetThreadDescription.
#ifdef _WIN32
#include <windows.h>
#include <process.h>

// Windows 10's thread names: in kernel32, not declared by the mingw-w64 headers here.
#ifdef __MINGW32__
extern "C" __declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);
#endif

#include <cerrno>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "support/utf8.h"

namespace corvelle::platform {

namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

unsigned __stdcall thread_entry(void* argument) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  // wchar_t is UTF-16 on Windows.
  const std::u16string name = utf8::to_utf16(start->name);
  if (!name.empty()) {
    (void)SetThreadDescription(GetCurrentThread(), reinterpret_cast<const wchar_t*>(name.c_str()));
  }
  start->body();
  return 0;
}

class Win32Thread final : public PlatformThread {
 public:
  explicit Win32Thread(HANDLE thread) : thread_(thread) {}
  ~Win32Thread() override { CloseHandle(thread_); }  // detaches when not joined
  Win32Thread(const Win32Thread&) = delete;
  Win32Thread& operator=(const Win32Thread&) = delete;

 protected:
  void join_impl() override {
    if (joined_) return;
    joined_ = true;
    WaitForSingleObject(thread_, INFINITE);
  }

 private:
  HANDLE thread_;
  bool joined_ = false;
};

}  // namespace

OsResult<std::unique_ptr<PlatformThread>> Platform::spawn_thread_impl(const std::string& name,
                                                                      std::size_t stack_size,
                                                                      std::function<void()> body) {
  if (stack_size > 0xFFFFFFFFu) return make_error(os_error(OS_ERROR_INVALID_PARAMETER));
  auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
  const std::uintptr_t thread =
      _beginthreadex(nullptr, static_cast<unsigned>(stack_size), thread_entry, start.get(),
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) {
    // CreateThread's error is still the thread's last error (the C runtime
    // only copies it into _doserrno, whose accessor msvcrt.dll lacks).
    DWORD code = GetLastError();
    if (code == 0) code = errno == EAGAIN ? OS_ERROR_NOT_ENOUGH_MEMORY : OS_ERROR_INVALID_PARAMETER;
    return make_error(os_error(code));
  }
  start.release();  // owned by the thread now
  return std::unique_ptr<PlatformThread>(
      std::make_unique<Win32Thread>(reinterpret_cast<HANDLE>(thread)));
}

}  // namespace corvelle::platform

#endif  // _WIN32
