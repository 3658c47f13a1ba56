// The reachability probe's network calls against real local listeners.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "platform/gtk/network.h"

namespace corvelle::platform::gtk {
namespace {

using namespace std::chrono_literals;

// A listening TCP socket on 127.0.0.1 and a free port.
struct Listener {
  // The port field stays zero, so bind lets the kernel pick a free port, and getsockname reads
  // back which one it chose.
  explicit Listener(int backlog = 16) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    ::listen(fd, backlog);
  }
  // Closing the socket frees the port, which AClosedPortRefuses relies on.
  ~Listener() { ::close(fd); }
  int fd = -1;
  std::uint16_t port = 0;
};

SocketAddress loopback(std::uint16_t port) {
  SocketAddress address;
  address.family = AddressFamily::ipv4;
  address.address[0] = 127;
  address.address[3] = 1;
  address.port = port;
  return address;
}

// A name may resolve to several addresses, and each of them must carry the requested port. A
// numeric address resolves to exactly one.
TEST(GtkProbe, ResolvesInTheResolversOrderWithThePort) {
  auto addresses = resolve_host_port("localhost", 443);
  ASSERT_TRUE(addresses.ok()) << addresses.error().text();
  ASSERT_FALSE(addresses.value().empty());
  for (const auto& a : addresses.value()) EXPECT_EQ(a.port, 443);
  auto numeric = resolve_host_port("127.0.0.1", 8443);
  ASSERT_TRUE(numeric.ok());
  ASSERT_EQ(numeric.value().size(), 1u);
  EXPECT_EQ(numeric.value()[0].text(), "127.0.0.1:8443");
}

// Names under .invalid are reserved by RFC 6761 and never resolve.
TEST(GtkProbe, AnUnknownNameIsHostNotFound) {
  auto addresses = resolve_host_port("no-such-host.invalid", 443);
  ASSERT_TRUE(addresses.has_error());
  EXPECT_EQ(addresses.error().code, OS_ERROR_WSA_HOST_NOT_FOUND);
}

// The probe only opens a connection and closes it. The listener's backlog completes the handshake,
// so accept afterwards still succeeds.
TEST(GtkProbe, AnAcceptingListenerConnectsAndReceivesNothing) {
  Listener listener;
  auto result = connect_with_time_limit(loopback(listener.port), 5s);
  EXPECT_EQ(result.outcome, ConnectOutcome::connected);
  // The probe sent no data and closed: the accepted socket reads end of stream.
  int accepted = ::accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  char byte;
  EXPECT_EQ(::recv(accepted, &byte, 1, 0), 0);
  ::close(accepted);
}

// The listener is destroyed at the end of the block, so nothing listens on its port and a
// connection attempt gets a refusal.
TEST(GtkProbe, AClosedPortRefuses) {
  std::uint16_t port;
  {
    Listener gone;
    port = gone.port;
  }
  auto result = connect_with_time_limit(loopback(port), 5s);
  ASSERT_EQ(result.outcome, ConnectOutcome::failed);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->code, OS_ERROR_WSA_CONNECTION_REFUSED);
}

TEST(GtkProbe, AListenerThatNeverAnswersTimesOutAfterTheLimit) {
  // A full accept queue: Linux drops further connection requests, so the
  // handshake never completes.
  Listener listener(0);
  std::vector<int> fillers;
  // Eight non-blocking connects fill the queue without blocking the test. Whether each one
  // succeeds does not matter.
  for (int i = 0; i < 8; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  auto start = std::chrono::steady_clock::now();
  auto result = connect_with_time_limit(loopback(listener.port), 400ms);
  auto took = std::chrono::steady_clock::now() - start;
  // The fillers are closed before the ASSERT so that a failing check does not leave their sockets
  // open.
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(result.outcome, ConnectOutcome::timed_out);
  EXPECT_EQ(result.error->code, OS_ERROR_WSA_TIMED_OUT);
  // The call must not return before the 400 ms limit has passed.
  EXPECT_GE(took, 400ms);
}

}  // namespace
}  // namespace corvelle::platform::gtk
