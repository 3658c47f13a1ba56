// Helpers of the win32 layer's tests: the test program started again as a
// second process in a given role (win32_child_roles.cpp runs the role before
// GoogleTest starts), names unique to one test process, and the event loop
// run until a condition holds.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"  // wide() and narrow() for the tests' own calls

namespace corvelle::platform::win32::testing {

// The environment variable that names a child's role.
inline constexpr wchar_t CHILD_ROLE_VARIABLE[] = L"CORVELLE_WIN32_TEST_CHILD";
// The environment variable that names the file a role writes, for roles whose
// command line is all under test.
inline constexpr wchar_t CHILD_OUTPUT_VARIABLE[] = L"CORVELLE_WIN32_TEST_OUTPUT";

// Exit codes of the child roles.
inline constexpr int CHILD_MUTEX_CREATED = 11;
inline constexpr int CHILD_MUTEX_ALREADY_EXISTED = 10;
inline constexpr int CHILD_NO_WINDOW = 20;
inline constexpr int CHILD_SEND_FAILED = 21;
inline constexpr int CHILD_FAILED = 30;

// A running second process; waits for it (at most 60 s) when destroyed.
class ChildProcess {
 public:
  explicit ChildProcess(HANDLE process) : process_(process) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Waits for the end of the process; its exit code, or -1 after 60 s.
  int wait();
  bool running() const;

 private:
  HANDLE process_;
};

// Starts this test program in `role` with the extra command-line text
// `arguments` (already quoted as the command line needs).
std::unique_ptr<ChildProcess> start_child(const std::string& role, const std::wstring& arguments);
// The same with a copy of this test program at `program`.
std::unique_ptr<ChildProcess> start_child_program(const std::wstring& program, const std::string& role,
                                                  const std::wstring& arguments);

// A name no other test process uses: `base` with the process id and a count.
std::string unique_name(const std::string& base);

// The path of this test program.
std::wstring self_path();

// Runs `platform`'s event loop until `done()` holds (checked after every job
// and every 20 ms) or `limit` has passed; true when done() held.
bool run_loop_until(Platform& platform, const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace corvelle::platform::win32::testing
