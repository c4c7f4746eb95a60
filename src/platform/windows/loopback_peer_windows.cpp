// The peer of an accepted connection is another socket on this machine: its row in
// the system's TCP table (its own end first) names the process that owns it, and
// that process's token names its user.

#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which <windows.h> must not precede.
#include <iphlpapi.h>
#include <windows.h>

#include <mutex>
#include <vector>

#include "common/log.h"
#include "platform/loopback_peer.h"
#include "platform/windows/user_sid.h"

namespace quorvane::platform {
namespace {

bool processIsThisUser(DWORD pid) {
  if (pid == GetCurrentProcessId()) return true;
  Expected<win::Sid> theirs = win::ProcessUserSid(pid);
  Expected<win::Sid> ours = win::CurrentUserSid();
  return theirs && ours && *theirs == *ours;
}

}  // namespace

bool PeerIsThisUser(socket_t sock) {
  sockaddr_in ours{}, theirs{};
  int len = sizeof ours;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&ours), &len) != 0 || ours.sin_family != AF_INET) return false;
  len = sizeof theirs;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&theirs), &len) != 0 || theirs.sin_family != AF_INET) return false;

  std::vector<BYTE> buffer;
  DWORD size = 0;
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between asking its size and reading it.
  for (int attempt = 0; attempt < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(size);
    rc = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                             TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (rc != NO_ERROR) return false;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  // Addresses and ports in network byte order, as in the socket addresses.
  auto find = [&](const sockaddr_in& local, const sockaddr_in& remote) -> const MIB_TCPROW_OWNER_PID* {
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table->table[i];
      if (row.dwState == MIB_TCP_STATE_ESTAB && row.dwLocalAddr == local.sin_addr.s_addr &&
          static_cast<u_short>(row.dwLocalPort) == local.sin_port && row.dwRemoteAddr == remote.sin_addr.s_addr &&
          static_cast<u_short>(row.dwRemotePort) == remote.sin_port) {
        return &row;
      }
    }
    return nullptr;
  };
  const MIB_TCPROW_OWNER_PID* peer = find(theirs, ours);
  if (peer == nullptr) return false;
  if (peer->dwOwningPid != 0) return processIsThisUser(peer->dwOwningPid);
  // Windows names the owner of every established connection. A table that does not
  // even name this process as the owner of its own end records no owners at all
  // (Wine's): there is nothing to check against, and nobody to tell apart.
  const MIB_TCPROW_OWNER_PID* own = find(ours, theirs);
  if (own == nullptr || own->dwOwningPid != 0) return false;
  static std::once_flag told;
  std::call_once(told, [] {
    log::Printf("Warning: this system's connection table names no owning processes; loopback peers are not checked");
  });
  return true;
}

}  // namespace quorvane::platform
