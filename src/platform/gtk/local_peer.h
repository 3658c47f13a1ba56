// The check on connections accepted from the layer's Unix sockets: only
// processes of this user may speak to them.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

namespace corvelle::platform::gtk {

// Whether the peer of the connected Unix socket `fd` runs as this process's
// user (its credentials from the kernel, SO_PEERCRED).
inline bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof credentials &&
         credentials.uid == ::getuid();
}

}  // namespace corvelle::platform::gtk
