// The reachability probe's sockets: the system resolver (GetAddrInfoW) and one
// Winsock connect started in non-blocking mode, whose outcome select() waits
// for (writable: connected; an exception: the pending SO_ERROR).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket_address_native.h"
#include "platform/win32/win32_internal.h"

#include <chrono>
#include <mutex>

namespace corvelle::platform::win32 {

namespace {

// Winsock is started once for the process and stays started.
bool winsock_started() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

class Socket {
 public:
  explicit Socket(SOCKET socket) : socket_(socket) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

ConnectResult failed(int error) {
  return ConnectResult{ConnectOutcome::failed, win32_error(static_cast<DWORD>(error))};
}

ConnectResult timed_out() { return ConnectResult{ConnectOutcome::timed_out, win32_error(WSAETIMEDOUT)}; }

}  // namespace

OsResult<std::vector<SocketAddress>> resolve_host_port(std::string_view host, std::uint16_t port) {
  if (!winsock_started()) return make_error(win32_error(static_cast<DWORD>(WSAGetLastError())));
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* list = nullptr;
  std::wstring host_text = wide(host);
  std::wstring port_text = std::to_wstring(port);
  int rc = GetAddrInfoW(host_text.c_str(), port_text.c_str(), &hints, &list);
  if (rc != 0) return make_error(win32_error(static_cast<DWORD>(rc)));
  std::vector<SocketAddress> out;
  for (ADDRINFOW* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (auto address = socket_address_from_native(entry->ai_addr)) out.push_back(*address);
  }
  FreeAddrInfoW(list);
  return out;
}

ConnectResult connect_with_time_limit(const SocketAddress& address, Duration time_limit) {
  if (!winsock_started()) return failed(WSAGetLastError());
  sockaddr_storage storage;
  const auto length = static_cast<int>(native_socket_address(address, storage));
  const int family = storage.ss_family;

  Socket socket(::socket(family, SOCK_STREAM, IPPROTO_TCP));
  if (socket.get() == INVALID_SOCKET) return failed(WSAGetLastError());
  u_long non_blocking = 1;
  if (ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) return failed(WSAGetLastError());

  // Non-blocking for the start of the connection only, then blocking again.
  int started = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&storage), length);
  int error = started == 0 ? 0 : WSAGetLastError();
  u_long blocking = 0;
  if (ioctlsocket(socket.get(), FIONBIO, &blocking) != 0) return failed(WSAGetLastError());
  if (started == 0) return ConnectResult{ConnectOutcome::connected, std::nullopt};
  if (error != WSAEWOULDBLOCK) return failed(error);

  // Writable: connected; in the exception set: failed (Winsock reports a
  // refused connection there). At most time_limit, in whole milliseconds.
  auto deadline = std::chrono::steady_clock::now() + time_limit;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return timed_out();
    fd_set writable;
    fd_set failures;
    FD_ZERO(&writable);
    FD_ZERO(&failures);
    FD_SET(socket.get(), &writable);
    FD_SET(socket.get(), &failures);
    std::int64_t wait_ms = std::min<std::int64_t>(left.count(), 1 << 30);
    timeval wait{static_cast<long>(wait_ms / 1000), static_cast<long>((wait_ms % 1000) * 1000)};
    int ready = ::select(0, nullptr, &writable, &failures, &wait);
    if (ready == SOCKET_ERROR) return failed(WSAGetLastError());
    if (ready == 0) continue;  // the loop decides whether time is left
    if (FD_ISSET(socket.get(), &writable)) return ConnectResult{ConnectOutcome::connected, std::nullopt};
    break;
  }
  // An exception: the socket's pending error tells which.
  int pending = 0;
  int pending_length = sizeof pending;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &pending_length) != 0) {
    return failed(WSAGetLastError());
  }
  if (pending != 0) return failed(pending);
  return ConnectResult{ConnectOutcome::connected, std::nullopt};
}

}  // namespace corvelle::platform::win32
