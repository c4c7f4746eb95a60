#pragma once
// cpp-httplib's server, hardened for a loopback port that any local process can
// reach: every connection gets a thread of its own (nothing waits for a pool), a
// request's headers must arrive whole within a deadline and a byte budget (not
// just one byte per read timeout), and when the connection limit is reached the
// connection that has waited longest without a complete request is closed to make
// room. A request whose headers are complete is never closed for room.
//
// Use SetRequestGate instead of set_pre_routing_handler: the gate sees every
// request after its headers and before any of its body is read; a request it
// handles (refuses) is answered and its connection closed, its body unread.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace quorvane::platform {

class ConnectionRegistry;

struct ServerLimits {
  // From the first byte of a request to the end of its headers.
  std::chrono::milliseconds headerDeadline{5000};
  // The request line and headers together.
  size_t maxHeaderBytes = 64 * 1024;
  // How long a connection may wait for its next request (and for its first).
  std::chrono::milliseconds idleTimeout{5000};
  // Open connections, event streams and calls alike.
  size_t maxConnections = 64;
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

  // Open connections right now (for tests and diagnostics).
  size_t OpenConnections() const;

 private:
  bool process_and_close_socket(socket_t sock) override;

  const ServerLimits limits_;
  std::shared_ptr<ConnectionRegistry> registry_;  // shared with the connection threads
};

}  // namespace quorvane::platform
