#pragma once
// cpp-httplib's server, hardened for a loopback port that any local process can
// reach: every connection gets a thread of its own (nothing waits for a pool), a
// request's headers must arrive whole within a deadline and a byte budget (not
// just one byte per read timeout), and the head of every request is read strictly:
// a line over the line limit, a line feed without its carriage return, a NUL, or a
// header name with spaces in it closes the connection rather than leaving the
// rest of the bytes to be read as a further request.
//
// A connection is trusted once one of its requests carries the token (as told by
// the token check). Until then it may make a few requests only, each answer must
// be written whole within a deadline, and it may be closed for room: connections
// without a token never take the slots kept for trusted ones, and when room is
// needed the oldest of them goes first, busy or not. A trusted connection that is
// serving a request is never closed for room.
//
// Byte ranges are never served: a Range header naming more than one range is
// refused with the connection, and a single one is ignored, so every answer is
// whole and asking for thousands of overlapping ranges cannot cost thousands of
// copies of a file.
//
// Use SetRequestGate instead of set_pre_routing_handler: the gate sees every
// request after its headers and before any of its body is read; a request it
// handles (refuses) is answered and its connection closed, its body unread.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace quorvane::platform {

class ConnectionRegistry;

struct ServerLimits {
  // From the first byte of a request to the end of its headers.
  std::chrono::milliseconds headerDeadline{5000};
  // The request line and headers together.
  size_t maxHeaderBytes = 64 * 1024;
  // One line of them, its line end included.
  size_t maxLineBytes = 8192;
  // How long a connection may wait for its next request (and for its first).
  std::chrono::milliseconds idleTimeout{5000};
  // From the end of a request's headers to the last byte of its answer, for
  // requests on a connection that has shown no token. Trusted answers (an event
  // stream lasts as long as its page) only have the server's write stall limit.
  std::chrono::milliseconds answerDeadline{15000};
  // Requests a connection may make before one of them carries the token; the last
  // one is answered with "Connection: close".
  size_t requestsBeforeToken = 32;
  // Open connections, event streams and calls alike.
  size_t maxConnections = 64;
  // Of maxConnections, the slots that connections without a token never take.
  size_t reservedForToken = 0;
};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ServerLimits limits = {});
  ~GuardedServer() override;
  GuardedServer(const GuardedServer&) = delete;
  GuardedServer& operator=(const GuardedServer&) = delete;

  // Installs `gate` as the pre-routing step and as the answer to
  // "Expect: 100-continue". Call before listening.
  void SetRequestGate(HandlerWithResponse gate);

  // Tells whether a request the gate let through carries the token; its
  // connection is trusted from then on. Without one, no connection is trusted.
  // Call before listening.
  void SetTokenCheck(std::function<bool(const httplib::Request&)> carriesToken);

  // Decides from the accepted socket alone whether its peer may talk to this
  // server at all; a refused connection is closed before anything is read and
  // takes no room. Call before listening.
  void SetPeerCheck(std::function<bool(socket_t)> allowed);

  // Open connections right now (for tests and diagnostics).
  size_t OpenConnections() const;

 private:
  bool process_and_close_socket(socket_t sock) override;

  const ServerLimits limits_;
  std::shared_ptr<ConnectionRegistry> registry_;  // shared with the connection threads
  std::function<bool(const httplib::Request&)> carriesToken_;
  std::function<bool(socket_t)> peerAllowed_;
};

}  // namespace quorvane::platform
