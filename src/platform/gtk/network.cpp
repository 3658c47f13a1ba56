/*
 * Resolves host names and makes time-limited TCP connects for the reachability probe, reporting
 * failures as OsError values with Winsock-numbered codes. resolve_host_port asks getaddrinfo for
 * TCP addresses of any family and keeps those socket_address_from_native accepts.
 * connect_with_time_limit opens a non-blocking socket, starts the connect, waits with poll and
 * reads the result from SO_ERROR. The Socket holder closes the descriptor on every return, success
 * included, so only the outcome leaves the function.
 */
#include "platform/gtk/network.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/gtk/file_util.h"
#include "platform/socket_address_native.h"

namespace corvelle::platform::gtk {

namespace {

// Takes getaddrinfo's EAI codes, not errno values; only EAI_SYSTEM leaves its cause in errno.
OsError resolver_error(int code) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return os_error(OS_ERROR_WSA_HOST_NOT_FOUND);
    case EAI_AGAIN:
      return OsError{OS_ERROR_WSA_TRY_AGAIN,
                     "This is usually a temporary error during hostname resolution and means that the "
                     "local server did not receive a response from an authoritative server."};
    case EAI_SYSTEM:
      return os_error_from_errno(errno);
    default:
      return OsError{OS_ERROR_WSA_NO_RECOVERY, "A non-recoverable error occurred during a database lookup."};
  }
}

// Owns one descriptor and closes it when it goes out of scope; copying is deleted so that it is
// closed only once.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

ConnectResult failed(int err) { return ConnectResult{ConnectOutcome::failed, os_error_from_errno(err)}; }

}  // namespace

OsResult<std::vector<SocketAddress>> resolve_host_port(std::string_view host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  std::string host_text(host);
  std::string port_text = std::to_string(port);
  int rc = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &list);
  if (rc != 0) return make_error(resolver_error(rc));
  std::vector<SocketAddress> out;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // Entries the converter refuses are skipped, so the list can be empty even when resolution
    // succeeded.
    if (auto address = socket_address_from_native(ai->ai_addr)) out.push_back(*address);
  }
  ::freeaddrinfo(list);
  return out;
}

ConnectResult connect_with_time_limit(const SocketAddress& address, Duration time_limit) {
  sockaddr_storage storage;
  const auto length = static_cast<socklen_t>(native_socket_address(address, storage));
  const int family = storage.ss_family;

  Socket socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (socket.get() < 0) return failed(errno);
  int flags = ::fcntl(socket.get(), F_GETFL);
  // Non-blocking makes connect return EINPROGRESS at once instead of waiting for the kernel's own
  // timeout, so poll can enforce time_limit.
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) return failed(errno);

  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&storage), length) == 0) {
    return ConnectResult{ConnectOutcome::connected, std::nullopt};
  }
  if (errno != EINPROGRESS) return failed(errno);

  // Wait for the outcome, at most time_limit (rounded up to whole milliseconds).
  auto deadline = std::chrono::steady_clock::now() + time_limit;
  for (;;) {
    // Recomputed on each pass, so a poll interrupted by a signal resumes with only the time that
    // is left; ceil turns 0.3 ms left into a 1 ms wait instead of 0, which would report a timeout
    // early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ConnectResult{ConnectOutcome::timed_out, os_error(OS_ERROR_WSA_TIMED_OUT)};
    pollfd p{socket.get(), POLLOUT, 0};
    // Capped at 2^30 ms so that the value fits poll's int timeout.
    int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (rc == 0) return ConnectResult{ConnectOutcome::timed_out, os_error(OS_ERROR_WSA_TIMED_OUT)};
    break;
  }
  int pending = 0;
  socklen_t pending_length = sizeof pending;
  // POLLOUT is reported when the connect ends either way; SO_ERROR holds 0 on success or the errno
  // value of the failure.
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &pending_length) != 0) return failed(errno);
  if (pending != 0) return failed(pending);
  return ConnectResult{ConnectOutcome::connected, std::nullopt};
}

}  // namespace corvelle::platform::gtk
