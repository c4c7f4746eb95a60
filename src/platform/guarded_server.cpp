#include "platform/guarded_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"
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
  const Clock::time_point admittedAt = Clock::now();
  Clock::time_point waitingSince = admittedAt;  // guarded by ConnectionRegistry::mu_
  Phase phase = Phase::kWaiting;                // guarded by ConnectionRegistry::mu_
  bool trusted = false;                         // guarded by ConnectionRegistry::mu_
  bool evicted = false;                         // guarded by ConnectionRegistry::mu_
  bool closeAfterResponse = false;              // owner thread only
};

// The connection the calling thread serves; handlers run on it.
thread_local Connection* tCurrent = nullptr;

}  // namespace

// The open connections, for the limit and for shutting them down.
class ConnectionRegistry {
 public:
  ConnectionRegistry(size_t maxConnections, size_t reservedForToken)
      : max_(std::max<size_t>(1, maxConnections)), untrustedMax_(max_ - std::min(reservedForToken, max_ - 1)) {}

  // Registers a new connection, making room when a limit is reached: connections
  // without a token may fill all but the reserved slots, and the oldest of them
  // gives way to a new one (which has shown no token yet either). When every slot
  // is taken, an idle trusted connection gives way, else the oldest untrusted one.
  // nullptr when nothing can give way or the server is stopping.
  std::shared_ptr<Connection> Admit(socket_t sock) {
    MutexLock lock(mu_);
    if (stopping_) return nullptr;
    size_t open = 0, untrusted = 0;
    for (const auto& c : open_) {
      if (c->evicted) continue;
      ++open;
      if (!c->trusted) ++untrusted;
    }
    if (untrusted >= untrustedMax_ || open >= max_) {
      Connection* victim = untrusted >= untrustedMax_ ? nullptr : oldestIdleTrustedLocked();
      if (victim == nullptr) victim = oldestUntrustedLocked();
      if (victim == nullptr) return nullptr;
      victim->evicted = true;
      sock::ShutdownBoth(victim->sock);  // its thread sees the end and closes it
    }
    auto c = std::make_shared<Connection>(sock);
    open_.push_back(c);
    return c;
  }

  void SetPhase(Connection& c, Phase phase) {
    MutexLock lock(mu_);
    if (c.phase == Phase::kBusy && phase == Phase::kWaiting) c.waitingSince = Clock::now();
    c.phase = phase;
  }

  void Trust(Connection& c) {
    MutexLock lock(mu_);
    c.trusted = true;
  }

  bool Trusted(const Connection& c) const {
    MutexLock lock(mu_);
    return c.trusted;
  }

  // Before the socket is closed, so that its number is never shut down once reused.
  void Remove(const std::shared_ptr<Connection>& c) {
    MutexLock lock(mu_);
    std::erase(open_, c);
  }

  // No new connections; the waiting ones end now, the busy ones after their answer.
  void Stop() {
    MutexLock lock(mu_);
    stopping_ = true;
    for (const auto& c : open_) {
      if (c->phase == Phase::kWaiting) sock::ShutdownBoth(c->sock);
    }
  }

  bool Stopping() const {
    MutexLock lock(mu_);
    return stopping_;
  }

  size_t Open() const {
    MutexLock lock(mu_);
    return static_cast<size_t>(std::count_if(open_.begin(), open_.end(), [](const auto& c) { return !c->evicted; }));
  }

 private:
  template <class Eligible, class Age>
  Connection* oldestLocked(Eligible eligible, Age age) const QV_REQUIRES(mu_) {
    Connection* oldest = nullptr;
    for (const auto& c : open_) {
      if (c->evicted || !eligible(*c)) continue;
      if (oldest == nullptr || age(*c) < age(*oldest)) oldest = c.get();
    }
    return oldest;
  }
  // Busy or not: a connection without a token that keeps itself busy (pipelined
  // requests read slowly) must not hold its slot against a newer one.
  Connection* oldestUntrustedLocked() const QV_REQUIRES(mu_) {
    return oldestLocked([](const Connection& c) { return !c.trusted; },
                        [](const Connection& c) { return c.admittedAt; });
  }
  Connection* oldestIdleTrustedLocked() const QV_REQUIRES(mu_) {
    return oldestLocked([](const Connection& c) { return c.trusted && c.phase == Phase::kWaiting; },
                        [](const Connection& c) { return c.waitingSince; });
  }

  const size_t max_;
  const size_t untrustedMax_;
  mutable Mutex mu_;
  std::vector<std::shared_ptr<Connection>> open_ QV_GUARDED_BY(mu_);
  bool stopping_ QV_GUARDED_BY(mu_) = false;
};

namespace {

// A thread per connection: a slow or idle connection holds only its own thread, and
// the limit on connections bounds them. A thread whose connection has ended waits a
// while for the next one instead of ending: starting a thread took about 1.5 ms
// under Wine, paid by every call of a client that connects once per call.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::function<void()> onShutdown) : onShutdown_(std::move(onShutdown)) {}
  ~ConnectionThreads() override { stopAndJoin(); }

  void enqueue(std::function<void()> fn) override {
    MutexLock lock(mu_);
    if (stopping_) {
      // Too late for a thread that would be joined: served here, it sees the
      // registry stopped and closes at once.
      lock.unlock();
      fn();
      return;
    }
    if (waiting_ > queued_.size()) {
      queued_.push_back(std::move(fn));
      wake_.notify_one();
      return;
    }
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
    threads_.push_back({std::thread([this, fn = std::move(fn), done]() mutable {
                          serve(std::move(fn));
                          done->store(true);
                        }),
                        done});
  }

  void shutdown() override {
    onShutdown_();
    stopAndJoin();
  }

 private:
  // How long an idle thread waits for another connection before it ends.
  static constexpr std::chrono::seconds kKeepIdle{30};

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Runs `fn`, then each connection handed to this thread while it waits.
  void serve(std::function<void()> fn) {
    for (;;) {
      fn();
      fn = nullptr;  // what the connection held goes before the wait
      MutexLock lock(mu_);
      ++waiting_;
      const bool handed =
          wake_.wait_for(lock, kKeepIdle, [&]() QV_REQUIRES(mu_) { return !queued_.empty() || stopping_; });
      --waiting_;
      if (!handed || stopping_) return;
      fn = std::move(queued_.front());
      queued_.pop_front();
    }
  }

  void stopAndJoin() {
    std::list<Worker> all;
    {
      MutexLock lock(mu_);
      stopping_ = true;
      queued_.clear();
      all.swap(threads_);
    }
    wake_.notify_all();
    for (Worker& w : all) w.thread.join();
  }

  std::function<void()> onShutdown_;
  Mutex mu_;
  CondVar wake_;  // a connection was queued, or the threads are to stop
  std::list<Worker> threads_ QV_GUARDED_BY(mu_);
  std::deque<std::function<void()>> queued_ QV_GUARDED_BY(mu_);  // connections for waiting threads
  size_t waiting_ QV_GUARDED_BY(mu_) = 0;                        // threads waiting for one
  bool stopping_ QV_GUARDED_BY(mu_) = false;
};

// Reads the head of a request (its request line and headers) a byte at a time, as
// the library hands the bytes over, and tells where it ends or that it cannot be
// read strictly. Lines end with CR LF and nothing else; a header line is a name of
// token characters, a colon and a value; no byte of it is NUL; a Range names one
// range.
class HeadReader {
 public:
  enum class Step { kMore, kEnd, kBad };

  explicit HeadReader(size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

  Step Take(unsigned char c) {
    if (c == '\0') return Step::kBad;
    if (cr_) return c == '\n' ? endLine() : Step::kBad;
    if (c == '\n') return Step::kBad;
    if (c == '\r') {
      cr_ = true;
      return Step::kMore;
    }
    if (++line_ + 2 > maxLineBytes_) return Step::kBad;
    if (requestLine_) return Step::kMore;
    if (!inName_) {
      // One range at most, briefly written: the library parses a Range header with
      // a backtracking pattern before anything else sees the request.
      if (inRange_ && (c == ',' || ++rangeBytes_ > kMaxRangeBytes)) return Step::kBad;
      return Step::kMore;
    }
    if (c == ':') {
      inName_ = false;
      inRange_ = name_ == "range";
      return line_ == 1 ? Step::kBad : Step::kMore;
    }
    // A space or tab here is a folded line or a name the library would keep with
    // the space in it ("Transfer-Encoding : chunked"), which no check then matches.
    if (!isTokenChar(c)) return Step::kBad;
    if (name_.size() < kNameKept) name_ += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return Step::kMore;
  }

 private:
  static bool isTokenChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  }

  Step endLine() {
    const bool empty = line_ == 0;
    const bool wasRequestLine = requestLine_;
    const bool nameOpen = inName_;
    cr_ = false;
    line_ = 0;
    requestLine_ = false;
    inName_ = true;
    inRange_ = false;
    rangeBytes_ = 0;
    name_.clear();
    if (empty) return wasRequestLine ? Step::kBad : Step::kEnd;
    return !wasRequestLine && nameOpen ? Step::kBad : Step::kMore;
  }

  static constexpr size_t kMaxRangeBytes = 64;
  // Enough of a name to tell "Range" (lower-cased) from longer ones.
  static constexpr size_t kNameKept = 6;

  const size_t maxLineBytes_;
  size_t line_ = 0;  // bytes of the current line before its CR
  bool cr_ = false;
  bool requestLine_ = true;
  bool inName_ = true;  // a header line, before its colon
  std::string name_;    // of the current header line, lower-cased, its first bytes
  bool inRange_ = false;
  size_t rangeBytes_ = 0;
};

// The socket as cpp-httplib reads and writes it, with the header deadline, budget
// and strict reading of the request being read, and the deadline of its answer.
// One per connection, so bytes read ahead stay with the connection.
class GuardedStream : public httplib::Stream {
 public:
  static constexpr size_t kWritePiece = 256 * 1024;

  GuardedStream(ConnectionRegistry& registry, Connection& conn, const ServerLimits& limits,
                std::chrono::milliseconds readTimeout, std::chrono::milliseconds writeTimeout)
      : registry_(registry), conn_(conn), limits_(limits), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

  bool HasBuffered() const { return off_ < len_; }
  // The head of the request being served has not been read whole (the library
  // answered a request it could not parse): what follows cannot be told apart.
  bool InHead() const { return head_.has_value(); }

  void BeginRequest() {
    head_.emplace(limits_.maxLineBytes);
    headerBytes_ = 0;
    headerDeadline_ = Clock::now() + limits_.headerDeadline;
  }

  bool is_readable() const override {
    return HasBuffered() || waitUntil(conn_.sock, POLLIN, InHead() ? headerDeadline_ : Clock::now() + readTimeout_);
  }
  bool is_writable() const override { return waitUntil(conn_.sock, POLLOUT, writeDeadline()); }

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
    if (InHead() && !readHead(ptr, n)) return refuse();
    return static_cast<ssize_t>(n);
  }

  // At most one piece per send: a blocking send on Windows returns only once all of
  // it is handed over, and its timeout then limits the whole answer rather than a
  // stall. The library writes the rest in further calls, each waiting for room.
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) {
      conn_.closeAfterResponse = true;
      return -1;
    }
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
  // The request cannot be read in time, within budget or strictly: the read fails,
  // and the connection closes after whatever answer the server gives.
  ssize_t refuse() {
    if (InHead()) conn_.closeAfterResponse = true;
    return -1;
  }

  // Takes bytes handed out while the head is read; its empty line ends it (the
  // server reads heads a byte at a time, so no body byte is taken).
  bool readHead(const char* p, size_t n) {
    for (size_t i = 0; i < n && InHead(); ++i) {
      if (++headerBytes_ > limits_.maxHeaderBytes) return false;
      HeadReader::Step step = head_->Take(static_cast<unsigned char>(p[i]));
      if (step == HeadReader::Step::kBad) return false;
      if (step == HeadReader::Step::kEnd) {
        head_.reset();
        answerDeadline_ = Clock::now() + limits_.answerDeadline;
        registry_.SetPhase(conn_, Phase::kBusy);
      }
    }
    return true;
  }

  Clock::time_point writeDeadline() const {
    Clock::time_point stall = Clock::now() + writeTimeout_;
    return registry_.Trusted(conn_) ? stall : std::min(stall, answerDeadline_);
  }

  ConnectionRegistry& registry_;
  Connection& conn_;
  const ServerLimits& limits_;
  const std::chrono::milliseconds readTimeout_;
  const std::chrono::milliseconds writeTimeout_;
  // The library reads bodies in small pieces; one system call fills many of them.
  std::array<char, 64 * 1024> buf_{};
  size_t off_ = 0, len_ = 0;
  std::optional<HeadReader> head_;  // while the head of a request is read
  size_t headerBytes_ = 0;
  Clock::time_point headerDeadline_ = Clock::now();
  Clock::time_point answerDeadline_ = Clock::now();
};

}  // namespace

GuardedServer::GuardedServer(ServerLimits limits)
    : limits_(limits), registry_(std::make_shared<ConnectionRegistry>(limits.maxConnections, limits.reservedForToken)) {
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
  auto passes = [this, shared](const httplib::Request& req, httplib::Response& res) {
    if ((*shared)(req, res) == HandlerResponse::Handled) return false;
    if (tCurrent != nullptr && carriesToken_ && carriesToken_(req)) registry_->Trust(*tCurrent);
    return true;
  };
  set_pre_routing_handler([passes, closeAfter](const httplib::Request& req, httplib::Response& res) {
    if (passes(req, res)) return HandlerResponse::Unhandled;
    closeAfter(res);
    return HandlerResponse::Handled;
  });
  set_expect_100_continue_handler([passes, closeAfter](const httplib::Request& req, httplib::Response& res) {
    if (passes(req, res)) return 100;
    if (res.status < 400) res.status = 403;
    closeAfter(res);
    return res.status;
  });
}

void GuardedServer::SetTokenCheck(std::function<bool(const httplib::Request&)> carriesToken) {
  carriesToken_ = std::move(carriesToken);
}

void GuardedServer::SetPeerCheck(std::function<bool(socket_t)> allowed) { peerAllowed_ = std::move(allowed); }

size_t GuardedServer::OpenConnections() const { return registry_->Open(); }

bool GuardedServer::process_and_close_socket(socket_t sock) {
  std::shared_ptr<Connection> conn = peerAllowed_ && !peerAllowed_(sock) ? nullptr : registry_->Admit(sock);
  if (!conn) {
    closeSocket(sock);
    return false;
  }
  GuardedStream strm(*registry_, *conn, limits_, toDuration(read_timeout_sec_, read_timeout_usec_),
                     toDuration(write_timeout_sec_, write_timeout_usec_));
  tCurrent = conn.get();
  // Byte ranges are never served: the library would build a many-range answer in
  // memory, one copy of the content per range. (More than one is refused earlier.)
  auto wholeAnswers = [](httplib::Request& req) { req.ranges.clear(); };
  bool ret = false;
  size_t untrustedRequests = 0;
  for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET && !registry_->Stopping(); --left) {
    registry_->SetPhase(*conn, Phase::kWaiting);
    if (!strm.HasBuffered() && !waitUntil(sock, POLLIN, Clock::now() + limits_.idleTimeout)) break;
    strm.BeginRequest();
    const bool trusted = registry_->Trusted(*conn);
    const bool last = left == 1 || (!trusted && untrustedRequests + 1 >= limits_.requestsBeforeToken);
    bool closedByClient = false;
    ret = process_request(strm, last, closedByClient, wholeAnswers);
    if (!registry_->Trusted(*conn)) ++untrustedRequests;
    if (!ret || closedByClient || conn->closeAfterResponse || strm.InHead() || last) break;
  }
  tCurrent = nullptr;
  registry_->Remove(conn);
  closeSocket(sock);
  return ret;
}

}  // namespace quorvane::platform
