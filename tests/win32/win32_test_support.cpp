#include "win32_test_support.h"

#include <atomic>
#include <thread>

namespace corvelle::platform::win32::testing {

ChildProcess::~ChildProcess() {
  if (process_ != nullptr) {
    WaitForSingleObject(process_, 60000);
    CloseHandle(process_);
  }
}

int ChildProcess::wait() {
  if (WaitForSingleObject(process_, 60000) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

bool ChildProcess::running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

std::wstring self_path() {
  wchar_t buffer[MAX_PATH * 4];
  DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return std::wstring(buffer, length);
}

std::unique_ptr<ChildProcess> start_child(const std::string& role, const std::wstring& arguments) {
  std::wstring command = L"\"" + self_path() + L"\" " + arguments;
  SetEnvironmentVariableW(CHILD_ROLE_VARIABLE, to_wide(role).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  SetEnvironmentVariableW(CHILD_ROLE_VARIABLE, nullptr);
  if (!started) return nullptr;
  CloseHandle(info.hThread);
  return std::make_unique<ChildProcess>(info.hProcess);
}

std::string unique_name(const std::string& base) {
  static std::atomic<int> count{0};
  return base + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
}

std::wstring to_wide(const std::string& text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string to_utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

bool run_loop_until(Platform& platform, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::atomic<bool> result{false};
  std::atomic<bool> stop{false};
  // A watcher thread asks the loop to check the condition every 20 ms.
  std::thread watcher([&] {
    while (!stop.load()) {
      bool posted = platform.post_to_event_loop([&] {
        if (done()) {
          result = true;
          (void)platform.request_exit(0);
        } else if (std::chrono::steady_clock::now() >= deadline) {
          (void)platform.request_exit(1);
        }
      });
      if (!posted) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  platform.run_event_loop(nullptr);
  stop = true;
  watcher.join();
  return result.load();
}

}  // namespace corvelle::platform::win32::testing
