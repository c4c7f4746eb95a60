#pragma once
// Who is on the other end of a loopback TCP connection, for the servers only the
// user's own programs may talk to. A port on 127.0.0.1 is open to every local
// user, so what a request says cannot tell who sent it; the system's table of
// connections can.

#include "platform/socket_shim.h"

namespace quorvane::platform {

// Whether the other end of `sock`, a connection this process accepted on a
// loopback address, is a socket of a process running as this process's user
// (Linux: the owner of the peer's socket in /proc/net/tcp or tcp6; Windows: the
// user of the process that owns the connection). False whenever it cannot be told,
// for instance once the peer has closed its end.
bool PeerIsThisUser(socket_t sock);

}  // namespace quorvane::platform
