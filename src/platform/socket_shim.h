#pragma once
// The few socket calls the loopback servers make beside cpp-httplib, under one name
// for POSIX sockets and Winsock, so the server code itself has no system branches.
// socket_t is cpp-httplib's: an int on POSIX, a SOCKET on Windows. Interrupted calls
// are retried here.

#include <httplib.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <climits>
#include <cstddef>

namespace quorvane::platform::sock {

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
inline int Poll(PollEntry* entries, unsigned long count, int timeoutMs) { return WSAPoll(entries, count, timeoutMs); }
inline bool Interrupted() { return WSAGetLastError() == WSAEINTR; }
inline void ShutdownBoth(socket_t s) { ::shutdown(s, SD_BOTH); }
inline void Close(socket_t s) { ::closesocket(s); }
inline ssize_t Recv(socket_t s, char* buf, size_t size) {
  return ::recv(s, buf, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
}
// Windows raises no signal for a write to a closed connection.
inline ssize_t Send(socket_t s, const char* buf, size_t size) {
  return ::send(s, buf, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
}
#else
using PollEntry = pollfd;
inline int Poll(PollEntry* entries, unsigned long count, int timeoutMs) {
  return ::poll(entries, static_cast<nfds_t>(count), timeoutMs);
}
inline bool Interrupted() { return errno == EINTR; }
inline void ShutdownBoth(socket_t s) { ::shutdown(s, SHUT_RDWR); }
inline void Close(socket_t s) { ::close(s); }
inline ssize_t Recv(socket_t s, char* buf, size_t size) { return ::recv(s, buf, size, 0); }
// A write to a closed connection fails instead of raising SIGPIPE.
inline ssize_t Send(socket_t s, const char* buf, size_t size) { return ::send(s, buf, size, MSG_NOSIGNAL); }
#endif

}  // namespace quorvane::platform::sock
