#include "platform/guarded_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/socket_shim.h"

namespace quorvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

enum class Phase {
  kWaiting,  // for the next request, or reading its headers: may be closed for room
  kBusy,     // headers complete: the request is being served
};

// Waits until `sock` is ready for `events` (or hung up); false when `deadline`
// passes first or the wait fails.
bool waitUntil(socket_t sock, short events, Clock::time_point deadline) {
  sock::PollEntry p{};
  p.fd = sock;
  p.events = events;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int n = sock::Poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
    if (n > 0) return true;
    if (n == 0 && Clock::now() >= deadline) return false;
    if (n < 0 && !sock::Interrupted()) return false;
  }
}

void closeSocket(socket_t sock) {
  sock::ShutdownBoth(sock);
  sock::Close(sock);
}

std::chrono::milliseconds toDuration(time_t sec, time_t usec) {
  return std::chrono::milliseconds(sec * 1000 + usec / 1000);
}

void addressOf(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

struct Connection {
  explicit Connection(socket_t s) : sock(s) {}
  const socket_t sock;
  Clock::time_point waitingSince = Clock::now();  // guarded by ConnectionRegistry::mu_
  Phase phase = Phase::kWaiting;                  // guarded by ConnectionRegistry::mu_
  bool evicted = false;                           // guarded by ConnectionRegistry::mu_
  bool closeAfterResponse = false;                // owner thread only
};

// The connection the calling thread serves; handlers run on it.
thread_local Connection* tCurrent = nullptr;

}  // namespace

// The open connections, for the limit and for shutting them down.
class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(size_t maxConnections) : max_(std::max<size_t>(1, maxConnections)) {}

  // Registers a new connection. When the limit is reached, the connection that has
  // waited longest without a complete request is shut down to make room; nullptr
  // when every open connection is busy or the server is stopping.
  std::shared_ptr<Connection> Admit(socket_t sock) {
    std::lock_guard lock(mu_);
    if (stopping_) return nullptr;
    if (countLocked() >= max_) {
      Connection* oldest = nullptr;
      for (const auto& c : open_) {
        if (c->evicted || c->phase != Phase::kWaiting) continue;
        if (oldest == nullptr || c->waitingSince < oldest->waitingSince) oldest = c.get();
      }
      if (oldest == nullptr) return nullptr;
      oldest->evicted = true;
      sock::ShutdownBoth(oldest->sock);  // its thread sees the end and closes it
    }
    auto c = std::make_shared<Connection>(sock);
    open_.push_back(c);
    return c;
  }

  void SetPhase(Connection& c, Phase phase) {
    std::lock_guard lock(mu_);
    if (c.phase == Phase::kBusy && phase == Phase::kWaiting) c.waitingSince = Clock::now();
    c.phase = phase;
  }

  // Before the socket is closed, so that its number is never shut down once reused.
  void Remove(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mu_);
    std::erase(open_, c);
  }

  // No new connections; the waiting ones end now, the busy ones after their answer.
  void Stop() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (const auto& c : open_) {
      if (c->phase == Phase::kWaiting) sock::ShutdownBoth(c->sock);
    }
  }

  bool Stopping() const {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  size_t Open() const {
    std::lock_guard lock(mu_);
    return countLocked();
  }

 private:
  size_t countLocked() const {
    return static_cast<size_t>(std::count_if(open_.begin(), open_.end(), [](const auto& c) { return !c->evicted; }));
  }

  const size_t max_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Connection>> open_;  // guarded by mu_
  bool stopping_ = false;                          // guarded by mu_
};

namespace {

// A thread per connection: a slow or idle connection holds only its own thread, and
// the limit on connections bounds them.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::function<void()> onShutdown) : onShutdown_(std::move(onShutdown)) {}
  ~ConnectionThreads() override { joinAll(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    // Threads that have ended are joined as new ones come.
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
  }

  void shutdown() override {
    onShutdown_();
    joinAll();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void joinAll() {
    std::list<Worker> all;
    {
      std::lock_guard lock(mu_);
      all.swap(threads_);
    }
    for (Worker& w : all) w.thread.join();
  }

  std::function<void()> onShutdown_;
  std::mutex mu_;
  std::list<Worker> threads_;  // guarded by mu_
};

// The socket as cpp-httplib reads and writes it, with the header deadline and
// budget of the request being read. One per connection, so bytes read ahead stay
// with the connection.
class GuardedStream : public httplib::Stream {
 public:
  static constexpr size_t kWritePiece = 256 * 1024;

  GuardedStream(ConnectionRegistry& registry, Connection& conn, const ServerLimits& limits,
                std::chrono::milliseconds readTimeout, std::chrono::milliseconds writeTimeout)
      : registry_(registry), conn_(conn), limits_(limits), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

  bool HasBuffered() const { return off_ < len_; }

  void BeginRequest() {
    inHeaders_ = true;
    headerBytes_ = 0;
    tail_ = 0;
    headerDeadline_ = Clock::now() + limits_.headerDeadline;
  }

  bool is_readable() const override {
    return HasBuffered() || waitUntil(conn_.sock, POLLIN, inHeaders_ ? headerDeadline_ : Clock::now() + readTimeout_);
  }
  bool is_writable() const override { return waitUntil(conn_.sock, POLLOUT, Clock::now() + writeTimeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (!HasBuffered()) {
      if (!is_readable()) return refuse();
      ssize_t n = 0;
      do {
        n = sock::Recv(conn_.sock, buf_.data(), buf_.size());
      } while (n < 0 && sock::Interrupted());
      if (n <= 0) return n;
      off_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, len_ - off_);
    std::memcpy(ptr, buf_.data() + off_, n);
    off_ += n;
    if (inHeaders_ && !countHeaderBytes(ptr, n)) return refuse();
    return static_cast<ssize_t>(n);
  }

  // At most one piece per send: a blocking send on Windows returns only once all of
  // it is handed over, and its timeout then limits the whole answer rather than a
  // stall. The library writes the rest in further calls, each waiting for room.
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n = 0;
    do {
      n = sock::Send(conn_.sock, ptr, std::min(size, kWritePiece));
    } while (n < 0 && sock::Interrupted());
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(conn_.sock, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(conn_.sock, false, ip, port); }
  socket_t socket() const override { return conn_.sock; }

 private:
  // The request cannot be read in time or within budget: the read fails, and the
  // connection closes after whatever answer the server gives.
  ssize_t refuse() {
    if (inHeaders_) conn_.closeAfterResponse = true;
    return -1;
  }

  // Counts bytes handed out while the headers are read; the empty line ends them
  // (the server reads headers a byte at a time, so no body byte is counted).
  bool countHeaderBytes(const char* p, size_t n) {
    for (size_t i = 0; i < n && inHeaders_; ++i) {
      tail_ = (tail_ << 8) | static_cast<unsigned char>(p[i]);
      if (++headerBytes_ > limits_.maxHeaderBytes) return false;
      if (tail_ == 0x0d0a0d0a) {
        inHeaders_ = false;
        registry_.SetPhase(conn_, Phase::kBusy);
      }
    }
    return true;
  }

  ConnectionRegistry& registry_;
  Connection& conn_;
  const ServerLimits& limits_;
  const std::chrono::milliseconds readTimeout_;
  const std::chrono::milliseconds writeTimeout_;
  // The library reads bodies in small pieces; one system call fills many of them.
  std::array<char, 64 * 1024> buf_{};
  size_t off_ = 0, len_ = 0;
  bool inHeaders_ = true;
  size_t headerBytes_ = 0;
  std::uint32_t tail_ = 0;  // the last four bytes of the headers so far
  Clock::time_point headerDeadline_ = Clock::now();
};

}  // namespace

GuardedServer::GuardedServer(ServerLimits limits)
    : limits_(limits), registry_(std::make_shared<ConnectionRegistry>(limits.maxConnections)) {
  new_task_queue = [this] {
    // Runs as listening starts, after the bind. The library listens with a backlog of
    // five: a burst of connections would have further ones wait a second each for
    // their handshake to be retried, real calls among them.
    ::listen(svr_sock_, SOMAXCONN);
    return new ConnectionThreads([registry = registry_] { registry->Stop(); });
  };
}

GuardedServer::~GuardedServer() = default;

void GuardedServer::SetRequestGate(HandlerWithResponse gate) {
  auto shared = std::make_shared<HandlerWithResponse>(std::move(gate));
  // The body of a refused request stays unread; the connection cannot go on.
  auto closeAfter = [](httplib::Response& res) {
    res.set_header("Connection", "close");
    if (tCurrent != nullptr) tCurrent->closeAfterResponse = true;
  };
  set_pre_routing_handler([shared, closeAfter](const httplib::Request& req, httplib::Response& res) {
    HandlerResponse handled = (*shared)(req, res);
    if (handled == HandlerResponse::Handled) closeAfter(res);
    return handled;
  });
  set_expect_100_continue_handler([shared, closeAfter](const httplib::Request& req, httplib::Response& res) {
    if ((*shared)(req, res) == HandlerResponse::Unhandled) return 100;
    if (res.status < 400) res.status = 403;
    closeAfter(res);
    return res.status;
  });
}

size_t GuardedServer::OpenConnections() const { return registry_->Open(); }

bool GuardedServer::process_and_close_socket(socket_t sock) {
  std::shared_ptr<Connection> conn = registry_->Admit(sock);
  if (!conn) {
    closeSocket(sock);
    return false;
  }
  GuardedStream strm(*registry_, *conn, limits_, toDuration(read_timeout_sec_, read_timeout_usec_),
                     toDuration(write_timeout_sec_, write_timeout_usec_));
  tCurrent = conn.get();
  bool ret = false;
  for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET && !registry_->Stopping(); --left) {
    registry_->SetPhase(*conn, Phase::kWaiting);
    if (!strm.HasBuffered() && !waitUntil(sock, POLLIN, Clock::now() + limits_.idleTimeout)) break;
    strm.BeginRequest();
    bool closedByClient = false;
    ret = process_request(strm, left == 1, closedByClient, nullptr);
    if (!ret || closedByClient || conn->closeAfterResponse) break;
  }
  tCurrent = nullptr;
  registry_->Remove(conn);
  closeSocket(sock);
  return ret;
}

}  // namespace quorvane::platform
