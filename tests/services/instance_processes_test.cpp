// The hand-over between real processes: build/bin/instance-shell (the
// shell's start-up on the gtk layer with the single-instance, launch-at-login
// and deep-link services and the shell's hooks) run headless, each launch in
// a process of its own, with the instance objects in a private runtime
// folder made for the test. What the running shell did is read from its
// trace lines.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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

// What a process of the same user that is no shell can do to the running
// shell's socket: connect without sending, or send messages that never end.

// A connection to `socket` that does not block; -1 while the shell's
// backlog is full or nobody listens.
int connect_without_waiting(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the other end has closed `fd` (without waiting).
bool closed_by_peer(int fd) {
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Waits until the shell has closed every one of `fds`; how many it left open.
std::size_t wait_until_closed(const std::vector<int>& fds, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto open = std::count_if(fds.begin(), fds.end(), [](int fd) { return !closed_by_peer(fd); });
    if (open == 0 || std::chrono::steady_clock::now() > deadline) return static_cast<std::size_t>(open);
    std::this_thread::sleep_for(50ms);
  }
}

// The CPU time a process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stol(field);
    if (i == 15) system = std::stol(field);
  }
  return user + system;
}

// A process's resident memory in KiB.
long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

TEST_F(InstanceProcessesTest, HeldConnectionsNeitherSpinTheShellNorHoldOffASecondLaunch) {
  const pid_t first = start_first();
  // A shell with few descriptors left, as one that has run out of them.
  const rlimit few{64, 64};
  ASSERT_EQ(::prlimit(first, RLIMIT_NOFILE, &few, nullptr), 0);
  std::vector<int> held;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (held.size() < 300 && std::chrono::steady_clock::now() < deadline) {
    const int fd = connect_without_waiting(socket_path());
    if (fd >= 0) {
      held.push_back(fd);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  const long before = cpu_ticks(first);
  std::this_thread::sleep_for(1s);
  EXPECT_LT(cpu_ticks(first) - before, ::sysconf(_SC_CLK_TCK) / 4) << "the shell is busy with " << held.size()
                                                                    << " idle connections";
  const pid_t second = launch({"corvelle://cases/7"});
  EXPECT_EQ(wait_for(second, 10s), 0);
  EXPECT_TRUE(traced(first, "second instance: " + quoted_command_line({"corvelle://cases/7"})));
  // Each held connection was pushed out or closed as idle.
  EXPECT_EQ(wait_until_closed(held, 5s), 0u) << "of " << held.size();
  for (int fd : held) ::close(fd);
  EXPECT_EQ(terminate(first), 0);
}

TEST_F(InstanceProcessesTest, MessagesThatNeverEndHoldBoundedMemoryAndAreClosed) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed blocks in its quarantine and adds its shadow
  // memory: the first instance's resident size says nothing of what the
  // program itself holds.
  GTEST_SKIP() << "resident memory is not the program's under AddressSanitizer";
#endif
  const pid_t first = start_first();
  const long base = resident_kib(first);
  // Eight connections, each one byte short of a message of the largest size,
  // and one that never sends anything.
  std::vector<std::uint8_t> header = {'C', 'V', 'C', 'D', 0x06, 0x06, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<std::uint8_t>(platform::gtk::MAX_COPY_DATA_BYTES >> (8 * i)));
  struct Sender {
    int fd = -1;
    std::size_t left = 0;
    bool header_sent = false;
  };
  std::vector<Sender> senders;
  std::vector<int> fds;
  const auto connect_deadline = std::chrono::steady_clock::now() + 5s;
  while (fds.size() < 9 && std::chrono::steady_clock::now() < connect_deadline) {
    const int fd = connect_without_waiting(socket_path());
    if (fd < 0) continue;
    fds.push_back(fd);
    if (fds.size() < 9) senders.push_back(Sender{fd, platform::gtk::MAX_COPY_DATA_BYTES - 1});
  }
  ASSERT_EQ(fds.size(), 9u);
  const std::vector<std::uint8_t> chunk(1 << 16, 'x');
  long peak = base;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (bool sending = true; sending && std::chrono::steady_clock::now() < deadline;) {
    sending = false;
    for (Sender& sender : senders) {
      if (sender.fd < 0) continue;
      sending = true;
      const bool header_part = !sender.header_sent;
      const std::size_t size = header_part ? header.size() : std::min(sender.left, chunk.size());
      const ssize_t n = ::send(sender.fd, header_part ? header.data() : chunk.data(), size, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n < 0) {
        sender.fd = -1;  // the shell closed it
        continue;
      }
      if (header_part) {
        sender.header_sent = true;  // the header fits an empty socket buffer
      } else {
        sender.left -= static_cast<std::size_t>(n);
      }
      if (sender.left == 0) sender.fd = -1;
    }
    peak = std::max(peak, resident_kib(first));
  }
  std::this_thread::sleep_for(200ms);
  peak = std::max(peak, resident_kib(first));
  // One message of the largest size and a little more may be held, not
  // eight of them.
  RecordProperty("resident_kib_increase", static_cast<int>(peak - base));
  EXPECT_LT(peak - base, 64 << 10) << "KiB more than at the start: " << base << " -> " << peak;
  EXPECT_EQ(wait_until_closed(fds, 5s), 0u) << "of " << fds.size();
  for (int fd : fds) ::close(fd);
  const pid_t second = launch();
  EXPECT_EQ(wait_for(second, 10s), 0);
  EXPECT_TRUE(traced(first, "second instance: " + quoted_command_line({})));
  EXPECT_EQ(terminate(first), 0);
}

// Without XDG_RUNTIME_DIR, in a mount namespace of its own with an empty
// /tmp: another user has made the folder a fixed name in /tmp would give
// this user's instance objects. Two launches of this user still find each
// other. Reports on stderr.
[[noreturn]] void two_launches_beside_another_user(const std::filesystem::path& program) {
  if (::unshare(CLONE_NEWNS) != 0) std::_Exit(2);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) std::_Exit(3);
  if (::mount("corvelle-test", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=1777") != 0) std::_Exit(4);
  const uid_t other = 65534;  // nobody
  const std::string taken = "/tmp/corvelle-" + std::to_string(::getuid());
  const pid_t squatter = ::fork();
  if (squatter == 0) {
    if (::setgid(other) != 0 || ::setuid(other) != 0) std::_Exit(5);
    std::_Exit(::mkdir(taken.c_str(), 0700) == 0 ? 0 : 6);
  }
  if (gtk_testing::wait_child(squatter, 10s) != 0) std::_Exit(7);
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_CACHE_HOME");
  const std::string trace = "/tmp/trace.txt";
  const std::map<std::string, std::string> environment = {
      {"HOME", "/tmp/home"},
      {"XDG_CONFIG_HOME", "/tmp/config"},
      {"XDG_DATA_HOME", "/tmp/data"},
      {"CORVELLE_TRACE_FILE", trace},
      {"CORVELLE_INSTANCE_SHELL", "headless"},
      {"GDK_BACKEND", "x11"},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""},
  };
  const auto traced_text = [&] {
    std::ifstream in(trace);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const pid_t first = gtk_testing::spawn({program.string()}, environment);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (traced_text().find("instance-shell: ready") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const pid_t second = gtk_testing::spawn({program.string(), "corvelle://cases/9"}, environment);
  const int second_status = gtk_testing::wait_child(second, 10s);
  const std::string text = traced_text();
  ::kill(first, SIGTERM);
  const int first_status = gtk_testing::wait_child(first, 10s);
  std::size_t firsts = 0;
  for (std::size_t at = text.find("instance-shell: ready first"); at != std::string::npos;
       at = text.find("instance-shell: ready first", at + 1)) {
    ++firsts;
  }
  std::fprintf(stderr, "first instances: %zu\nsecond: %d\nhanded over: %s\nfirst ended: %d\n", firsts,
               second_status, text.find("second instance: ") != std::string::npos ? "yes" : "no", first_status);
  std::_Exit(0);
}

TEST_F(InstanceProcessesTest, WithoutARuntimeFolderAnotherUsersFolderInTmpChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace and a second user need root";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(two_launches_beside_another_user(program_), ::testing::ExitedWithCode(0),
              "first instances: 1\nsecond: 0\nhanded over: yes\nfirst ended: 0\n");
}

}  // namespace
}  // namespace corvelle::services
