// SocketAddress to and from the system's socket address structures. The
// sockets of the gtk layer and Winsock share these structures, so both
// layers' probes convert through here.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstring>
#include <optional>

#include "platform/system.h"

namespace corvelle::platform {

// The address of one resolver entry; none for a family other than IPv4 and IPv6.
inline std::optional<SocketAddress> socket_address_from_native(const sockaddr* native) {
  SocketAddress address;
  if (native->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(native);
    address.family = AddressFamily::ipv4;
    std::memcpy(address.address.data(), &in->sin_addr, 4);
    address.port = ntohs(in->sin_port);
    return address;
  }
  if (native->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(native);
    address.family = AddressFamily::ipv6;
    std::memcpy(address.address.data(), &in6->sin6_addr, 16);
    address.port = ntohs(in6->sin6_port);
    address.ipv6_scope_id = in6->sin6_scope_id;
    return address;
  }
  return std::nullopt;
}

// `address` written into `storage` (its family in ss_family); the length of
// the structure filled.
inline std::size_t native_socket_address(const SocketAddress& address, sockaddr_storage& storage) {
  storage = sockaddr_storage{};
  if (address.family == AddressFamily::ipv4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(address.port);
    std::memcpy(&in->sin_addr, address.address.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(address.port);
  std::memcpy(&in6->sin6_addr, address.address.data(), 16);
  in6->sin6_scope_id = address.ipv6_scope_id;
  return sizeof(sockaddr_in6);
}

}  // namespace corvelle::platform
