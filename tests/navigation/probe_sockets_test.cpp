// The reachability probe over real sockets, through the native platform
// layer: local listeners that accept, refuse, or never answer, a name that
// does not resolve, and the whole probe in a network namespace where the
// application host resolves to loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "navigation/navigation_hooks.h"
#include "navigation/reachability_probe.h"
#include "navigation/url_policy.h"
#include "navigation_test_support.h"
#include "platform/gtk/gtk_platform.h"
#include "support/trace.h"
#include "test_support/temp_folder.h"

namespace corvelle::navigation {
namespace {

using namespace std::chrono_literals;
using testing::on_app_host;
using testing::parsed;

using test_support::TempFolder;

std::shared_ptr<platform::Platform> native_platform(const TempFolder& dir) {
  platform::gtk::GtkPlatformSettings settings;
  settings.arguments = {"test_navigation"};
  settings.registry_file = dir.path() / "registry.json";
  settings.instance_folder = dir.path() / "instance";
  return platform::gtk::create_gtk_platform(std::move(settings));
}

// A listening TCP socket on a loopback address. Port 0 picks a free port.
class Listener {
 public:
  Listener(int family, std::uint16_t port, int backlog = 16) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      in->sin_port = htons(port);
      length = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      in6->sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
          ::listen(fd_, backlog) == 0;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
    port_ = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port)
                              : ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    family_ = family;
  }
  ~Listener() {
    for (int fd : fillers_) ::close(fd);
    ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

  // Fills the accept queue (backlog 0): Linux then drops further connection
  // requests, so a later handshake never completes. True once the queue is
  // full, as the listener itself tells (TCP_INFO of a listening socket:
  // tcpi_unacked is the queue's length, tcpi_sacked its limit; Linux takes
  // one more than the limit).
  bool fill_backlog() {
    for (int i = 0; i < 8; ++i) {
      int fd = ::socket(family_, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (family_ == AF_INET) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port_);
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
      } else {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_addr = in6addr_loopback;
        to.sin6_port = htons(port_);
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
      fillers_.push_back(fd);
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      tcp_info info{};
      socklen_t length = sizeof info;
      if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
      if (info.tcpi_unacked > info.tcpi_sacked) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

  // Accepts one pending connection (none waiting: -1) and reads from it
  // until it ends: the number of bytes the peer sent before it closed.
  long accept_and_read_all() {
    timeval wait{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    int accepted = ::accept(fd_, nullptr, nullptr);
    if (accepted < 0) return -1;
    ::setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    long total = 0;
    char buffer[256];
    for (;;) {
      ssize_t n = ::recv(accepted, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      total += n;
    }
    ::close(accepted);
    return total;
  }

 private:
  int fd_ = -1;
  int family_ = AF_INET;
  bool ok_ = false;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

class ProbeOverRealSockets : public ::testing::Test {
 protected:
  TempFolder dir_;
  std::shared_ptr<platform::Platform> platform_ = native_platform(dir_);
};

TEST_F(ProbeOverRealSockets, AnAcceptingListenerIsReachableAndIsSentNothing) {
  Listener listener(AF_INET, 0);
  ASSERT_TRUE(listener.ok());
  EXPECT_EQ(probe_host(*platform_, "127.0.0.1", listener.port()), Reachability::reachable);
  // The probe connected once, sent no byte and closed.
  EXPECT_EQ(listener.accept_and_read_all(), 0);
  EXPECT_EQ(listener.accept_and_read_all(), -1);
}

TEST_F(ProbeOverRealSockets, ARefusingPortIsUnreachable) {
  std::uint16_t port = 0;
  {
    Listener gone(AF_INET, 0);
    port = gone.port();
  }
  EXPECT_EQ(probe_host(*platform_, "127.0.0.1", port), Reachability::unreachable);
}

TEST_F(ProbeOverRealSockets, AListenerThatNeverAnswersIsUnreachable) {
  // One real wait of the 5-second limit.
  Listener listener(AF_INET, 0, 0);
  ASSERT_TRUE(listener.ok());
  ASSERT_TRUE(listener.fill_backlog());
  EXPECT_EQ(probe_host(*platform_, "127.0.0.1", listener.port()), Reachability::unreachable);
}

TEST_F(ProbeOverRealSockets, ANameThatDoesNotResolveIsUnreachable) {
  EXPECT_EQ(probe_host(*platform_, "no-such-host.invalid", 443), Reachability::unreachable);
}

// ---------------------------------------------------------------------------
// The whole probe, started by the navigation hook, in a network namespace in
// which APP_HOST resolves to 127.0.0.1 and ::1 and nothing else is reachable.
// The parent test runs this program again inside the namespace with the
// child tests selected.

constexpr const char* CHILD_VARIABLE = "CORVELLE_NAV_PROBE_NAMESPACE";

bool in_namespace_child() { return std::getenv(CHILD_VARIABLE) != nullptr; }

class ProbeInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_namespace_child()) GTEST_SKIP() << "runs inside the network namespace only";
    auto built = framework::build_app_with_settings(framework::AppBuilder::with_defaults(), {},
                                                    nullptr, platform_);
    ASSERT_TRUE(built.ok()) << built.error().text();
    app_.emplace(std::move(built).value());
    baseline_ = app_->context().shared_ptr().use_count();
  }

  // Starts a probe through the navigation hook and returns its outcome word.
  std::string probe_through_the_hook() {
    std::mutex mutex;
    std::string outcome;
    set_trace_sink([&](std::string_view line) {
      std::lock_guard lock(mutex);
      if (line.starts_with("probe ")) outcome = std::string(line);
    });
    EXPECT_TRUE(handle_navigation_request(
        app_->context(),
        framework::NavigationRequest{parsed(on_app_host("https://", "/desktop"))}));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((probe_in_flight.load() || app_->context().shared_ptr().use_count() > baseline_) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    set_trace_sink({});
    EXPECT_FALSE(probe_in_flight.load());
    EXPECT_EQ(app_->context().shared_ptr().use_count(), baseline_);
    std::lock_guard lock(mutex);
    return outcome;
  }

  TempFolder dir_;
  std::shared_ptr<platform::Platform> platform_ = native_platform(dir_);
  std::optional<framework::App> app_;
  long baseline_ = 0;
};

const std::string PROBE_LINE = "probe " + std::string(APP_HOST) + ":443 -> ";

TEST_F(ProbeInNamespace, ChildReachableWhenPort443Accepts) {
  Listener v4(AF_INET, 443);
  Listener v6(AF_INET6, 443);
  ASSERT_TRUE(v4.ok() && v6.ok());
  EXPECT_EQ(probe_through_the_hook(), PROBE_LINE + "reachable");
  // One connection on one of the two addresses, and no data on it.
  const long first = v4.accept_and_read_all();
  const long second = v6.accept_and_read_all();
  EXPECT_TRUE((first == 0 && second == -1) || (first == -1 && second == 0))
      << first << " " << second;
}

TEST_F(ProbeInNamespace, ChildUnreachableWhenNothingListens) {
  EXPECT_EQ(probe_through_the_hook(), PROBE_LINE + "UNREACHABLE");
}

TEST_F(ProbeInNamespace, ChildReachableOnTheSecondAddressWhenTheFirstNeverAnswers) {
  // The resolver's order decides which address comes first; the other one
  // answers. Both are tried, the first with its full 5-second wait.
  auto addresses = platform_->resolve_host_port(APP_HOST, 443);
  ASSERT_TRUE(addresses.ok());
  ASSERT_EQ(addresses.value().size(), 2u);
  const bool v6_first = addresses.value().front().family == platform::AddressFamily::ipv6;
  Listener silent(v6_first ? AF_INET6 : AF_INET, 443, 0);
  Listener answering(v6_first ? AF_INET : AF_INET6, 443);
  ASSERT_TRUE(silent.ok() && answering.ok());
  ASSERT_TRUE(silent.fill_backlog());
  EXPECT_EQ(probe_through_the_hook(), PROBE_LINE + "reachable");
  EXPECT_EQ(answering.accept_and_read_all(), 0);
}

TEST(ProbeInNetworkNamespace, RunsTheChildTestsInANamespaceWhereTheHostIsLoopback) {
  if (in_namespace_child()) GTEST_SKIP();
  if (::geteuid() != 0 || std::system("command -v ip >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "network namespaces need root and iproute2";
  }
  TempFolder dir;
  const std::filesystem::path source = CORVELLE_SOURCE_DIR;
  const std::string ca_dir = (dir.path() / "ca").string();
  ASSERT_EQ(std::system(("bash '" + (source / "tests/fixtures/make_test_ca.sh").string() + "' '" +
                         ca_dir + "' " + std::string(APP_HOST))
                            .c_str()),
            0);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string name = "corvelle-navprobe-" + std::to_string(::getpid());
  const std::string command = std::string(CHILD_VARIABLE) + "=1 bash '" +
                              (source / "tests/e2e/netns.sh").string() + "' run " + name + " '" +
                              ca_dir + "/ca.pem' " + std::string(APP_HOST) + " -- '" + self +
                              "' --gtest_filter='ProbeInNamespace.*' --gtest_brief=1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "the tests inside the namespace failed (their output is above)";
}

}  // namespace
}  // namespace corvelle::navigation
