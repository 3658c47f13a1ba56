// The reachability probe's network calls on POSIX: the system resolver and a
// direct, non-blocking TCP connect with a time limit (poll, then SO_ERROR).
// No proxy and no data: the socket is closed as soon as the connection is
// made or has failed. Errors carry the Winsock codes of the same failures.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/system.h"

namespace corvelle::platform::gtk {

inline constexpr std::uint32_t OS_ERROR_WSA_TRY_AGAIN = 11002;
inline constexpr std::uint32_t OS_ERROR_WSA_NO_RECOVERY = 11003;

OsResult<std::vector<SocketAddress>> resolve_host_port(std::string_view host, std::uint16_t port);

ConnectResult connect_with_time_limit(const SocketAddress& address, Duration time_limit);

}  // namespace corvelle::platform::gtk
