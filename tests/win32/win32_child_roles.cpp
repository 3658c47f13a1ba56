// The roles this test program plays as a second process, chosen by the
// environment variable CORVELLE_WIN32_TEST_CHILD and run before GoogleTest
// starts (a static object's constructor), each ending the process with its
// own exit code:
//   mutex NAME                 creates the named mutex; 11 created, 10 existed
//   send CLASS TITLE ID TEXT   finds the message window and sends TEXT (with
//                              a final NUL) as copy data ID; exits with the
//                              answer, 20 when no window is found
//   args FILE [ARG...]         writes its command line as the layer reads it
//                              to FILE, one UTF-8 argument per line
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/win32_platform.h"
#include "win32_test_support.h"

namespace corvelle::platform::win32::testing {

namespace {

int run_role(const std::string& role) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  std::vector<std::string> args = platform->command_line_arguments();
  if (role == "mutex" && args.size() >= 2) {
    auto mutex = platform->create_named_mutex(args[1]);
    if (mutex.has_error()) return CHILD_FAILED;
    return mutex.value().creation == MutexCreation::created ? CHILD_MUTEX_CREATED : CHILD_MUTEX_ALREADY_EXISTED;
  }
  if (role == "send" && args.size() >= 5) {
    auto window = platform->find_message_window(args[1], args[2]);
    if (!window) return CHILD_NO_WINDOW;
    std::vector<std::uint8_t> bytes(args[4].begin(), args[4].end());
    bytes.push_back(0);
    auto answer = platform->send_copy_data(*window, std::stoull(args[3]), bytes);
    if (answer.has_error()) return CHILD_SEND_FAILED;
    return static_cast<int>(answer.value());
  }
  if (role == "args" && args.size() >= 2) {
    std::ofstream out(std::filesystem::path(wide(args[1])), std::ios::binary);
    for (const auto& arg : args) out << arg << '\n';
    return out ? 0 : CHILD_FAILED;
  }
  return CHILD_FAILED;
}

struct ChildRoleRunner {
  ChildRoleRunner() {
    wchar_t role[64];
    DWORD length = GetEnvironmentVariableW(CHILD_ROLE_VARIABLE, role, static_cast<DWORD>(std::size(role)));
    if (length == 0 || length >= std::size(role)) return;
    int code = run_role(narrow(std::wstring(role, length)));
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(code));
  }
};

const ChildRoleRunner child_role_runner;

}  // namespace

}  // namespace corvelle::platform::win32::testing
