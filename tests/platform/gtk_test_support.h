// Shared helpers of the gtk layer's component tests: a display (an Xvfb
// started for the test program when DISPLAY is unset, or a private one with a
// window manager and a tray host), the hosted-application fixture server, a
// main-loop pump, and re-running this test program as a second process.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/lines.h"
#include "test_support/temp_folder.h"

namespace corvelle::platform::gtk::testing {

inline std::filesystem::path source_dir() { return CORVELLE_SOURCE_DIR; }
inline std::filesystem::path binary_dir() { return CORVELLE_BINARY_DIR; }

using TempDir = test_support::TempFolder;

// Starts `argv` as a child process with extra environment; returns its pid.
inline pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                   int stdout_fd = -1) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    if (stdout_fd >= 0) ::dup2(stdout_fd, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::_Exit(127);
  }
  return pid;
}

// Waits for a child; -1 when it did not end in time (it is then killed).
inline int wait_child(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60),
                      const std::function<void()>& while_waiting = {}) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    if (while_waiting) {
      while_waiting();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// The path of this test program.
inline std::string self_path() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Runs one test of this program in a child process with the environment
// variable CORVELLE_GTK_CHILD set to `role` (plus `env`); returns its exit
// status. The child test reads the role and skips when it is unset.
inline int run_child_test(const std::string& test_name, const std::string& role,
                          std::map<std::string, std::string> env = {},
                          std::chrono::milliseconds limit = std::chrono::seconds(60),
                          const std::function<void()>& while_waiting = {}) {
  env["CORVELLE_GTK_CHILD"] = role;
  pid_t pid = spawn({self_path(), "--gtest_filter=" + test_name, "--gtest_brief=1"}, env);
  return wait_child(pid, limit, while_waiting);
}

inline std::optional<std::string> child_role() {
  const char* role = std::getenv("CORVELLE_GTK_CHILD");
  if (role == nullptr || role[0] == '\0') return std::nullopt;
  return std::string(role);
}

// Iterates the default main context until `done` holds or the time is up.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds time) {
  auto deadline = std::chrono::steady_clock::now() + time;
  pump_until([&] { return std::chrono::steady_clock::now() > deadline; }, time + std::chrono::seconds(1));
}

// Lines that other threads append to, and waiting on them without touching
// the main context (tests/test_support).
using test_support::Lines;
using test_support::wait_until;

// Starts an Xvfb on a free display number that Xvfb chooses itself; its
// display name (":N"), empty when it could not start. `pid` gets its process.
inline std::string start_xvfb(pid_t& pid) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 2);
    std::string fd_text = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(fds[0]);
  return number.empty() ? std::string() : ":" + number;
}

// A display for GTK: the one in DISPLAY, else an Xvfb started for this test
// program (a free display number chosen by Xvfb itself) and ended at exit.
inline bool ensure_display() {
  static bool ready = [] {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && display[0] != '\0') return true;
    pid_t pid = -1;
    const std::string name = start_xvfb(pid);
    if (name.empty()) return false;
    ::setenv("DISPLAY", name.c_str(), 1);
    static pid_t xvfb = pid;
    std::atexit([] {
      ::kill(xvfb, SIGTERM);
      ::waitpid(xvfb, nullptr, 0);
    });
    return true;
  }();
  return ready;
}

// The hosted-application fixture (tests/fixtures/app_server.py) over plain
// HTTP on a free loopback port, with host names under ".localhost" (which
// WebKit sends to loopback by itself).
class FixtureServer {
 public:
  static constexpr const char* APP_HOST = "app.corvelle-test.localhost";
  static constexpr const char* OUTSIDE_HOST = "outside.corvelle-fixture.localhost";
  static constexpr const char* FRAME_HOST = "frames.corvelle-fixture.localhost";

  FixtureServer() {
    std::filesystem::path ready = dir_.path() / "ready.json";
    log_ = dir_.path() / "requests.jsonl";
    pid_ = spawn({"python3", (source_dir() / "tests/fixtures/app_server.py").string(), "--app-host", APP_HOST,
                  "--outside-host", OUTSIDE_HOST, "--frame-host", FRAME_HOST, "--bind", "127.0.0.1", "--http-port",
                  "0", "--log", log_.string(), "--ready-file", ready.string()},
                 {}, ::open("/dev/null", O_WRONLY));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(ready);
    nlohmann::json ports = nlohmann::json::parse(in, nullptr, false);
    if (ports.is_object() && ports.contains("http_port")) port_ = ports["http_port"].get<int>();
  }
  ~FixtureServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return port_ > 0; }
  std::string url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  std::string app(const std::string& path) const { return url(APP_HOST, path); }
  std::string outside(const std::string& path) const { return url(OUTSIDE_HOST, path); }

  // Every request so far, oldest first.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_discarded()) out.push_back(std::move(entry));
    }
    return out;
  }
  // Requests for `path` (with query) of `host`.
  std::vector<nlohmann::json> requests_for(const std::string& host, const std::string& path) const {
    std::vector<nlohmann::json> out;
    for (auto& r : requests()) {
      if (r["host"] == host && r["path"] == path) out.push_back(r);
    }
    return out;
  }

 private:
  TempDir dir_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// An X display of the test's own (so that a window manager and a tray host
// can run on it without touching the user's desktop), with openbox when it is
// installed, and with trayer (a notification area) when asked and installed.
enum class TrayHost { none, trayer };

class PrivateDisplay {
 public:
  explicit PrivateDisplay(TrayHost tray_host = TrayHost::none) {
    display_ = start_xvfb(xvfb_);
    if (display_.empty()) return;
    if (std::system("command -v openbox >/dev/null 2>&1") == 0) {
      window_manager_ = spawn({"openbox", "--sm-disable"}, {{"DISPLAY", display_}},
                                           ::open("/dev/null", O_WRONLY));
      // Ready when it has announced itself on the root window.
      const bool can_see = std::system("command -v xprop >/dev/null 2>&1") == 0;
      if (!can_see) std::this_thread::sleep_for(std::chrono::seconds(2));
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (can_see && std::chrono::steady_clock::now() < deadline &&
             run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (tray_host == TrayHost::trayer) start_tray_host();
  }
  ~PrivateDisplay() {
    for (pid_t pid : {tray_host_, window_manager_, xvfb_}) {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  bool ok() const { return !display_.empty(); }
  bool has_window_manager() const { return window_manager_ > 0; }
  bool has_tray_host() const { return tray_host_ > 0; }
  const std::string& name() const { return display_; }

  // Runs a shell command on this display; its standard output.
  std::string run(const std::string& command) const {
    std::string out;
    FILE* pipe = ::popen(("DISPLAY=" + display_ + " " + command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
  }

 private:
  void start_tray_host() {
    if (std::system("command -v trayer >/dev/null 2>&1") != 0) return;
    tray_host_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                        "--height", "32", "--SetDockType", "true", "--transparent", "false"},
                       {{"DISPLAY", display_}}, ::open("/dev/null", O_WRONLY));
    // Ready when its panel window exists.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline &&
           run("xdotool search --name '^panel$'").empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  pid_t xvfb_ = -1;
  pid_t window_manager_ = -1;
  pid_t tray_host_ = -1;
  std::string display_;
};

}  // namespace corvelle::platform::gtk::testing
