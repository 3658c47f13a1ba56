// The hand-over between real processes: build/bin/instance-shell (the
// shell's start-up on the gtk layer with the single-instance, launch-at-login
// and deep-link services and the shell's hooks) run headless, each launch in
// a process of its own, with the instance objects in a private runtime
// folder made for the test. What the running shell did is read from its
// trace lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../platform/gtk_test_support.h"
#include "config/built_in_context.h"
#include "platform/gtk/single_instance.h"
#include "services/single_instance.h"

namespace corvelle::services {
namespace {

namespace gtk_testing = platform::gtk::testing;
using namespace std::chrono_literals;

const SingleInstanceNames NAMES = single_instance_names(BUNDLE_IDENTIFIER);

struct TraceLine {
  pid_t pid = 0;
  std::string text;
};

class InstanceProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = gtk_testing::binary_dir() / "bin" / "instance-shell";
    if (!std::filesystem::exists(program_)) GTEST_SKIP() << program_ << " is not built";
    run_dir_ = dir_.path() / "run";
    std::filesystem::create_directories(run_dir_);
    ::chmod(run_dir_.c_str(), 0700);
    objects_ = run_dir_ / "corvelle";
    trace_file_ = dir_.path() / "trace.txt";
  }

  void TearDown() override {
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      gtk_testing::wait_child(pid, 10s);
    }
  }

  std::map<std::string, std::string> environment() const {
    return {
        {"XDG_RUNTIME_DIR", run_dir_.string()},
        {"HOME", (dir_.path() / "home").string()},
        {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
        {"XDG_DATA_HOME", (dir_.path() / "data").string()},
        {"CORVELLE_TRACE_FILE", trace_file_.string()},
        {"CORVELLE_INSTANCE_SHELL", "headless"},
        {"GDK_BACKEND", "x11"},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
    };
  }

  // Starts a launch with `args` after the program path; it is ended at the
  // end of the test unless the test waited for it.
  pid_t launch(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{program_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = gtk_testing::spawn(argv, environment());
    running_.push_back(pid);
    return pid;
  }

  // Waits for a launch to end (at most `limit`, as a guard against a hang);
  // its exit status, -1 when it did not end.
  int wait_for(pid_t pid, std::chrono::milliseconds limit = 30s) {
    const int status = gtk_testing::wait_child(pid, limit);
    std::erase(running_, pid);
    return status;
  }

  // Ends a running launch with SIGTERM (an exit through its event loop).
  int terminate(pid_t pid) {
    ::kill(pid, SIGTERM);
    return wait_for(pid);
  }

  std::vector<TraceLine> trace() const {
    std::vector<TraceLine> lines;
    std::ifstream in(trace_file_);
    std::string line;
    while (std::getline(in, line)) {
      const auto space = line.find(' ');
      if (space == std::string::npos) continue;
      lines.push_back(
          TraceLine{static_cast<pid_t>(std::stol(line.substr(0, space))), line.substr(space + 1)});
    }
    return lines;
  }
  std::vector<std::string> trace_of(pid_t pid) const {
    std::vector<std::string> texts;
    for (const TraceLine& line : trace()) {
      if (line.pid == pid) texts.push_back(line.text);
    }
    return texts;
  }
  bool traced(pid_t pid, const std::string& text) const {
    const auto texts = trace_of(pid);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  bool wait_for_trace(pid_t pid, const std::string& text,
                      std::chrono::milliseconds limit = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!traced(pid, text)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // A running first instance.
  pid_t start_first(const std::vector<std::string>& args = {}) {
    const pid_t pid = launch(args);
    EXPECT_TRUE(wait_for_trace(pid, "instance-shell: ready first"))
        << "the first launch did not get ready";
    return pid;
  }

  std::string quoted_command_line(const std::vector<std::string>& args) const {
    std::vector<std::string> all{program_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return quoted_list(all);
  }

  std::filesystem::path socket_path() const {
    return objects_ / (platform::gtk::encode_object_name(NAMES.window_class) + "@" +
                       platform::gtk::encode_object_name(NAMES.window_title) + ".sock");
  }

  gtk_testing::TempDir dir_;
  std::filesystem::path program_;
  std::filesystem::path run_dir_;
  std::filesystem::path objects_;
  std::filesystem::path trace_file_;
  std::vector<pid_t> running_;
};

TEST_F(InstanceProcessesTest, ASecondLaunchWithALinkEndsWithZeroOnceTheShellHasLoadedIt) {
  const pid_t first = start_first();
  const pid_t second = launch({"corvelle://cases/42"});
  ASSERT_EQ(wait_for(second), 0);
  // Read at once: the hand-over was handled before the second launch ended.
  const std::string app = "https://" + std::string(APP_HOST);
  EXPECT_TRUE(traced(first, "second instance: " + quoted_command_line({"corvelle://cases/42"})));
  EXPECT_TRUE(traced(first, "deep link: [\"corvelle://cases/42\"] -> " + app + "/cases/42"));
  // The second launch never came as far as the setup hook.
  EXPECT_TRUE(trace_of(second).empty());
  EXPECT_EQ(terminate(first), 0);
}

TEST_F(InstanceProcessesTest, ASecondLaunchWithoutArgumentsOrWithTwoOnlyBringsTheShellForward) {
  const pid_t first = start_first();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{},
        std::vector<std::string>{"corvelle://cases/1", "corvelle://cases/2"},
        std::vector<std::string>{"corvelle://cases/42?a=1|2"}}) {
    const pid_t second = launch(args);
    ASSERT_EQ(wait_for(second), 0);
  }
  const auto lines = trace_of(first);
  // A "|" splits the argument in the hand-over: no link is taken.
  const std::vector<std::string> expected = {
      "instance-shell: ready first",
      "second instance: " + quoted_command_line({}),
      "second instance: " + quoted_command_line({"corvelle://cases/1", "corvelle://cases/2"}),
      "second instance: " + quoted_command_line({"corvelle://cases/42?a=1", "2"}),
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(terminate(first), 0);
}

TEST_F(InstanceProcessesTest, WithTheMutexHeldButNoMessageWindowALaunchRunsIndependently) {
  // This test process holds the mutex as a shell that is still starting
  // would; it has no message window.
  std::filesystem::create_directories(objects_);
  ::chmod(objects_.c_str(), 0700);
  auto held = platform::gtk::create_named_mutex(objects_, NAMES.mutex);
  ASSERT_TRUE(held.ok());
  ASSERT_EQ(held.value().creation, platform::MutexCreation::created);

  const pid_t independent = launch({"corvelle://cases/42"});
  ASSERT_TRUE(wait_for_trace(independent, "instance-shell: ready independent"));
  // It made no message window, so the next launch finds none either.
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
  const pid_t another = launch();
  ASSERT_TRUE(wait_for_trace(another, "instance-shell: ready independent"));
  // Its own start-up link was still taken.
  EXPECT_TRUE(traced(independent, "deep link: [\"corvelle://cases/42\"] -> https://" +
                                      std::string(APP_HOST) + "/cases/42"));
  EXPECT_EQ(terminate(independent), 0);
  EXPECT_EQ(terminate(another), 0);
}

TEST_F(InstanceProcessesTest, TwentyLaunchesAtOnceMakeOneFirstInstanceAndNoCrash) {
  constexpr int LAUNCHES = 20;
  std::vector<pid_t> pids;
  for (int i = 0; i < LAUNCHES; ++i)
    pids.push_back(launch({"corvelle://cases/" + std::to_string(i)}));

  // Each launch either ends (it handed over) or gets ready (first or
  // independent).
  std::map<pid_t, int> ended;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  for (;;) {
    bool settled = true;
    for (pid_t pid : pids) {
      if (ended.contains(pid)) continue;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::erase(running_, pid);
        continue;
      }
      if (!traced(pid, "instance-shell: ready first") &&
          !traced(pid, "instance-shell: ready independent")) {
        settled = false;
      }
    }
    if (settled) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "launches did not settle";
    std::this_thread::sleep_for(20ms);
  }

  std::vector<pid_t> firsts;
  std::vector<pid_t> independents;
  for (pid_t pid : pids) {
    if (ended.contains(pid)) continue;
    if (traced(pid, "instance-shell: ready first")) firsts.push_back(pid);
    if (traced(pid, "instance-shell: ready independent")) independents.push_back(pid);
  }
  RecordProperty("handed_over", static_cast<int>(ended.size()));
  RecordProperty("independent", static_cast<int>(independents.size()));
  ASSERT_EQ(firsts.size(), 1u) << "first instances";
  for (const auto& [pid, status] : ended) EXPECT_EQ(status, 0) << "launch " << pid;
  EXPECT_EQ(ended.size() + firsts.size() + independents.size(), static_cast<std::size_t>(LAUNCHES));

  // Every launch that ended handed over to the first one, which took its link.
  std::size_t hand_overs = 0;
  std::size_t links = 0;
  for (const std::string& line : trace_of(firsts.front())) {
    if (line.starts_with("second instance: ")) ++hand_overs;
    if (line.starts_with("deep link: ")) ++links;
  }
  EXPECT_EQ(hand_overs, ended.size());
  // Its own start-up link, and one per hand-over.
  EXPECT_EQ(links, ended.size() + 1);

  for (pid_t pid : independents) EXPECT_EQ(terminate(pid), 0);
  EXPECT_EQ(terminate(firsts.front()), 0);
}

TEST_F(InstanceProcessesTest, AfterTheShellQuitTheNextLaunchIsTheFirstInstance) {
  const pid_t first = start_first();
  ASSERT_TRUE(std::filesystem::exists(socket_path()));
  // An exit through the event loop: the exit work destroys the message window
  // and releases the mutex.
  ASSERT_EQ(terminate(first), 0);
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
  const pid_t next = start_first();
  const pid_t handed = launch({"corvelle://settings"});
  EXPECT_EQ(wait_for(handed), 0);
  EXPECT_TRUE(traced(next, "deep link: [\"corvelle://settings\"] -> https://" +
                               std::string(APP_HOST) + "/settings"));
  EXPECT_EQ(terminate(next), 0);
}

TEST_F(InstanceProcessesTest, AfterTheShellCrashedTheNextLaunchIsTheFirstInstance) {
  const pid_t first = start_first();
  ::kill(first, SIGKILL);
  ASSERT_EQ(wait_for(first), 128 + SIGKILL);
  // The crashed shell's socket file is left behind; nobody listens on it.
  ASSERT_TRUE(std::filesystem::exists(socket_path()));
  const pid_t next = start_first();
  const pid_t handed = launch();
  EXPECT_EQ(wait_for(handed), 0);
  EXPECT_TRUE(traced(next, "second instance: " + quoted_command_line({})));
  EXPECT_EQ(terminate(next), 0);
}

TEST_F(InstanceProcessesTest, AStartUpLinkIsTakenOnceBeforeTheShellIsReady) {
  const pid_t first = start_first({"corvelle://cases/42"});
  const std::vector<std::string> expected = {
      "deep link: [\"corvelle://cases/42\"] -> https://" + std::string(APP_HOST) + "/cases/42",
      "instance-shell: ready first",
  };
  EXPECT_EQ(trace_of(first), expected);
  EXPECT_EQ(terminate(first), 0);
}

}  // namespace
}  // namespace corvelle::services
