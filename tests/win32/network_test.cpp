// The probe's sockets against local listeners: the resolver, a connection
// made, one refused, and one that the time limit ends.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/win32/win32_platform.h"

namespace corvelle::platform::win32 {
namespace {

class Listener {
 public:
  explicit Listener(int backlog) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    // sin_port is in network byte order; ntohs turns it into a host number.
    port_ = ntohs(address.sin_port);
    ::listen(socket_, backlog);
  }
  ~Listener() { close(); }
  // Setting INVALID_SOCKET after closing makes a second close a no-op, so the destructor after an
  // explicit close does nothing.
  void close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  std::uint16_t port() const { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

class Win32Probe : public ::testing::Test {
 protected:
  // Winsock is started once for the suite, before any Listener calls socket.
  static void SetUpTestSuite() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  static SocketAddress loopback(std::uint16_t port) {
    SocketAddress address;
    address.family = AddressFamily::ipv4;
    address.address = {127, 0, 0, 1};
    address.port = port;
    return address;
  }
  std::unique_ptr<Platform> platform_ = create_win32_platform(Win32PlatformSettings{});
};

// localhost may also resolve to an IPv6 address, so the test only looks for the IPv4 entry among
// the results. An address literal gives exactly one result, and a .invalid name never resolves.
TEST_F(Win32Probe, TheResolverGivesLoopbackForLocalhostAndAnErrorForAnUnknownName) {
  auto addresses = platform_->resolve_host_port("localhost", 443);
  ASSERT_FALSE(addresses.has_error()) << addresses.error().text();
  std::vector<std::string> texts;
  for (const auto& address : addresses.value()) texts.push_back(address.text());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "127.0.0.1:443"), texts.end());
  auto literal = platform_->resolve_host_port("192.0.2.7", 8443);
  ASSERT_FALSE(literal.has_error());
  ASSERT_EQ(literal.value().size(), 1u);
  EXPECT_EQ(literal.value()[0].text(), "192.0.2.7:8443");
  auto unknown = platform_->resolve_host_port("no-such-host.invalid", 443);
  ASSERT_TRUE(unknown.has_error());
  EXPECT_NE(unknown.error().code, 0u);
}

TEST_F(Win32Probe, AListenerIsConnectedAndAClosedPortIsRefused) {
  Listener open(16);
  ConnectResult connected = platform_->connect_with_time_limit(loopback(open.port()), std::chrono::seconds(5));
  EXPECT_EQ(connected.outcome, ConnectOutcome::connected);
  EXPECT_FALSE(connected.error.has_value());

  // The port was bound and then released, so no one listens there and the connection is actively
  // refused.
  Listener closed(16);
  std::uint16_t port = closed.port();
  closed.close();
  ConnectResult refused = platform_->connect_with_time_limit(loopback(port), std::chrono::seconds(5));
  EXPECT_EQ(refused.outcome, ConnectOutcome::failed);
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_EQ(refused.error->code, OS_ERROR_WSA_CONNECTION_REFUSED);
  EXPECT_EQ(refused.error->text(),
            "No connection could be made because the target machine actively refused it. (os error 10061)");
}

TEST_F(Win32Probe, AConnectionThatIsNeverAnsweredEndsAtTheTimeLimit) {
  // A listener that never accepts, its queue filled: further connection
  // attempts get no answer.
  Listener full(0);
  std::vector<SOCKET> fillers;
  for (int i = 0; i < 8; ++i) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Non-blocking, so each filler's connect returns at once instead of waiting on the full queue.
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(full.port());
    ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(s);
  }
  // The 200 ms pause gives the filler connections time to take the queue before the measured
  // attempt.
  Sleep(200);
  auto started = std::chrono::steady_clock::now();
  ConnectResult result = platform_->connect_with_time_limit(loopback(full.port()), std::chrono::milliseconds(700));
  auto took = std::chrono::steady_clock::now() - started;
  for (SOCKET s : fillers) closesocket(s);
  EXPECT_EQ(result.outcome, ConnectOutcome::timed_out);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->code, OS_ERROR_WSA_TIMED_OUT);
  // The attempt must last close to the 700 ms limit. The 10 ms of slack allows for clock
  // granularity.
  EXPECT_GE(took, std::chrono::milliseconds(690));
}

}  // namespace
}  // namespace corvelle::platform::win32
