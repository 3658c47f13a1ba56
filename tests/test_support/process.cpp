/*
 * Runs a program to its end with an empty stdin, and with stdout and stderr both sent to a file in
 * a fresh TempFolder that is read back as the output. On Windows the arguments are joined into one
 * UTF-16 command line for CreateProcessW, and the handles reach the child by inheritance.
 * Elsewhere posix_spawnp searches PATH, and file actions set up descriptors 0, 1 and 2. A failure
 * to start or to wait gives -1, and so does an exit status that is not known.
 */
#include "test_support/process.h"

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <iterator>

#include "support/utf8.h"
#include "updater/installer_args.h"

#ifndef _WIN32
// posix_spawnp takes the environment as an argument; passing this one gives the child the test's
// own environment.
extern char** environ;
#endif

namespace corvelle::test_support {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

#ifdef _WIN32

int run_program(const std::vector<std::string>& args, std::string* output) {
  TempFolder folder;
  const fs::path log = folder.path() / "output";
  std::wstring command_line;
  // The quoting of the Microsoft C runtime, which CommandLineToArgvW splits;
  // wchar_t is UTF-16 on Windows. The program's path is read by
  // CreateProcessW's own rule (in double quotes, no escapes).
  for (const auto& a : args) {
    // Only the first argument, added while the line is still empty, takes the path quoting; every
    // later one takes the installer argument escaping.
    const std::u16string quoted =
        utf8::to_utf16(command_line.empty() ? updater::quote_path(a) : updater::escape_nsis_argument(a));
    if (!command_line.empty()) command_line += L' ';
    command_line.append(quoted.begin(), quoted.end());
  }
  // bInheritHandle is TRUE, so the child, started with inheritance on, receives both handles.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  // The child holds its own copies by now; closing these keeps the test from holding the log file
  // open.
  CloseHandle(out);
  CloseHandle(in);
  if (!started) return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  const BOOL known = GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  if (output != nullptr) {
    // Read as text: Windows programs end their lines with CR LF.
    *output = read_text(log);
    // Removing every carriage return turns CR LF endings into LF, so expected output can be
    // written the same way on both platforms.
    std::erase(*output, '\r');
  }
  return known ? static_cast<int>(code) : -1;
}

#else

int run_program(const std::vector<std::string>& args, std::string* output) {
  TempFolder folder;
  const fs::path log = folder.path() / "output";
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Descriptor 2 becomes a copy of the log opened as 1, so stderr lands in the same file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (output != nullptr) *output = read_text(log);
  // A child ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

}  // namespace corvelle::test_support
