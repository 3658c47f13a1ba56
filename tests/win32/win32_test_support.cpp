/*
 * Starts this test program again as a child process whose role rides in its environment, waits for
 * the child and reads its exit code, makes names unique to this process, and drives a platform's
 * event loop until a condition holds. The child's process handle belongs to exactly one
 * ChildProcess. That object closes the handle after waiting.
 */
#include "win32_test_support.h"

#include <atomic>
#include <thread>

namespace corvelle::platform::win32::testing {

// Gives the child up to 60 s to end before its handle is closed; the wait's outcome is not
// checked.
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
  // The buffer holds 4 * MAX_PATH wide characters; GetModuleFileNameW cuts a longer path to what
  // fits.
  wchar_t buffer[MAX_PATH * 4];
  DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return std::wstring(buffer, length);
}

std::unique_ptr<ChildProcess> start_child(const std::string& role, const std::wstring& arguments) {
  return start_child_program(self_path(), role, arguments);
}

std::unique_ptr<ChildProcess> start_child_program(const std::wstring& program, const std::string& role,
                                                  const std::wstring& arguments) {
  // The program path is quoted as the first word so a path with spaces still reads as one
  // argument; `arguments` is appended unchanged.
  std::wstring command = L"\"" + program + L"\" " + arguments;
  // The child inherits this process's environment, so the role travels there; it is removed right
  // after so later children and this process do not carry it.
  SetEnvironmentVariableW(CHILD_ROLE_VARIABLE, wide(role).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  SetEnvironmentVariableW(CHILD_ROLE_VARIABLE, nullptr);
  if (!started) return nullptr;
  // Only the process handle is kept; the thread handle is closed at once.
  CloseHandle(info.hThread);
  return std::make_unique<ChildProcess>(info.hProcess);
}

std::string unique_name(const std::string& base) {
  static std::atomic<int> count{0};
  // Example: unique_name("mutex") in process 4242 gives "mutex-4242-1", then "mutex-4242-2"; the
  // atomic count keeps calls from different threads distinct.
  return base + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
}

bool run_loop_until(Platform& platform, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::atomic<bool> result{false};
  std::atomic<bool> stop{false};
  // A watcher thread asks the loop to check the condition every 20 ms.
  std::thread watcher([&] {
    while (!stop.load()) {
      // The check runs on the loop's thread, so done() runs alongside the loop's other jobs; after
      // the deadline request_exit(1) ends the loop with result still false.
      bool posted = platform.post_to_event_loop([&] {
        if (done()) {
          result = true;
          (void)platform.request_exit(0);
        } else if (std::chrono::steady_clock::now() >= deadline) {
          (void)platform.request_exit(1);
        }
      });
      // The watcher stops as soon as the platform refuses a post.
      if (!posted) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Returns once a check requests exit; the watcher is then stopped and joined before result is
  // read, because its lambdas refer to locals of this frame.
  platform.run_event_loop(nullptr);
  stop = true;
  watcher.join();
  return result.load();
}

}  // namespace corvelle::platform::win32::testing
