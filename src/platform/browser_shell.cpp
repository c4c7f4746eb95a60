#include "platform/browser_shell.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <vector>

#include "common/constant_time.h"
#include "common/log.h"
#include "common/random.h"
#include "common/thread_annotations.h"
#include "platform/clipboard_source.h"
#include "platform/desktop.h"
#include "platform/desktop_shell_context.h"
#include "platform/guarded_server.h"
#include "platform/gzip_answer.h"

namespace quorvane::platform {
namespace {

// The largest body the page sends is a clipboard text written back through the
// shell; the clipboard images of the history never travel this way.
constexpr size_t kMaxRequestBytes = size_t{8} << 20;
// Open event streams; each holds a connection for as long as its page lives.
constexpr size_t kMaxEventStreams = 16;
constexpr size_t kMaxQueuedEvents = 4096;
constexpr auto kEventKeepAlive = std::chrono::seconds(15);
// The page calls the bridge several times per typed query; the server's default of
// five requests per connection made the browser open a new one for most searches.
constexpr size_t kRequestsPerConnection = 1000;
// Connections that have shown no token (page files, and anything another local
// user sends) never take the last quarter of the slots: the page's calls always
// find room.
constexpr ServerLimits kBridgeLimits{.maxConnections = 64, .reservedForToken = 16};

// "application/json", optionally with parameters such as "; charset=utf-8".
bool isJsonContentType(std::string_view value) {
  std::string_view type = value.substr(0, value.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  constexpr std::string_view kJson = "application/json";
  if (type.size() != kJson.size()) return false;
  for (size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kJson[i]) return false;
  }
  return true;
}

// The value of a sole Content-Length header: nullopt when there is none, -1 when it
// is repeated or not a plain number.
std::optional<long long> contentLength(const httplib::Request& req) {
  size_t count = req.get_header_value_count("Content-Length");
  if (count == 0) return std::nullopt;
  std::string value = req.get_header_value("Content-Length");
  long long n = -1;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (count != 1 || ec != std::errc() || end != value.data() + value.size() || n < 0) return -1;
  return n;
}

struct Refusal {
  int status;
  std::string text;
};

void sendJson(httplib::Response& res, int status, const OrderedJson& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  // With the charset parameter the server leaves the answer uncompressed: browsers
  // ask for Brotli, which costs tens of milliseconds per search result list and saves
  // nothing on the loopback connection.
  res.set_content(DumpCompact(body), "application/json; charset=utf-8");
}

// One connected event stream.
struct Subscriber {
  Mutex mu;
  std::condition_variable_any cv;
  std::string pending QV_GUARDED_BY(mu);  // frames not yet written
  size_t queued QV_GUARDED_BY(mu) = 0;
  bool closed QV_GUARDED_BY(mu) = false;

  // Ends the stream after the frames already queued.
  void Close() {
    MutexLock lock(mu);
    closed = true;
    cv.notify_all();
  }
};

std::atomic<bool> gSignalled{false};
extern "C" void onTerminationSignal(int) { gSignalled.store(true); }

}  // namespace

class BrowserShell::Impl : public DesktopShellContext {
 public:
  Impl(ShellHost& host, WindowOptions window, EmbeddedFiles files, int port)
      : host_(host), files_(files), requestedPort_(port) {
    state_ = WindowState{!window.startHidden, window.width, window.height, window.alwaysOnTop};
  }

  ~Impl() override {
    RequestQuit();
    if (started_) Wait();
  }

  Expected<std::string> Start() {
    auto bytes = SecureRandomBytes(32);
    if (!bytes) return Fail("browser shell token", bytes.error());
    token_ = HexEncode(*bytes);

    server_.set_payload_max_length(kMaxRequestBytes);
    server_.set_keep_alive_max_count(kRequestsPerConnection);
    server_.set_tcp_nodelay(true);
    server_.set_socket_options([](socket_t sock) {
      // Address reuse for quick restarts, but never a shared port (no SO_REUSEPORT).
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    });
    installRoutes();

    if (requestedPort_ > 0) {
      if (!server_.bind_to_port("127.0.0.1", requestedPort_)) {
        return Fail(fmt::format("browser shell cannot listen on 127.0.0.1:{}", requestedPort_));
      }
      port_ = requestedPort_;
    } else {
      port_ = server_.bind_to_any_port("127.0.0.1");
      if (port_ <= 0) return Fail("browser shell cannot listen on 127.0.0.1");
    }
    authority_ = fmt::format("127.0.0.1:{}", port_);
    origin_ = "http://" + authority_;

    host_.Startup(*this);
    started_ = true;
    serverThread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return origin_ + "/#token=" + token_;
  }

  void Wait() {
    {
      MutexLock lock(quitMu_);
      quitCv_.wait(lock, [&]() QV_REQUIRES(quitMu_) { return quitRequested_; });
    }
    std::call_once(stopOnce_, [&] {
      closeSubscribers();
      server_.stop();
      if (serverThread_.joinable()) serverThread_.join();
      if (started_) host_.Shutdown();
    });
  }

  void RequestQuit() {
    MutexLock lock(quitMu_);
    quitRequested_ = true;
    quitCv_.notify_all();
  }

  int Port() const { return port_; }

  // ShellContext
  void Emit(std::string_view name, const OrderedJson& payload) override {
    std::string frame = fmt::format("event: {}\ndata: {}\n\n", name, DumpCompact(payload));
    MutexLock lock(subsMu_);
    for (const auto& sub : subscribers_) {
      MutexLock slock(sub->mu);
      if (sub->closed) continue;
      if (++sub->queued > kMaxQueuedEvents) {
        // A reader this far behind is dropped; its EventSource reconnects.
        sub->closed = true;
      } else {
        sub->pending += frame;
      }
      sub->cv.notify_all();
    }
  }

  void WindowSetSize(int width, int height) override {
    {
      MutexLock lock(windowMu_);
      state_.width = width;
      state_.height = height;
    }
    log_.Record("WindowSetSize", OrderedJson::array({width, height}));
  }
  void WindowShow() override { setVisible(true, "WindowShow"); }
  void WindowHide() override { setVisible(false, "WindowHide"); }
  void WindowSetAlwaysOnTop(bool onTop) override {
    {
      MutexLock lock(windowMu_);
      state_.alwaysOnTop = onTop;
    }
    log_.Record("WindowSetAlwaysOnTop", OrderedJson::array({onTop}));
  }
  // The browser moves its own window; the request is only recorded.
  void WindowStartDrag() override { log_.Record("WindowStartDrag", OrderedJson::array()); }
  WindowState WindowGetState() override {
    MutexLock lock(windowMu_);
    return state_;
  }
  void Quit() override {
    log_.Record("Quit", OrderedJson::array());
    RequestQuit();
  }

 private:
  void setVisible(bool visible, std::string_view op) {
    {
      MutexLock lock(windowMu_);
      state_.visible = visible;
    }
    log_.Record(op, OrderedJson::array());
  }

  bool authorizedBearer(const httplib::Request& req) const {
    if (req.get_header_value_count("Authorization") != 1) return false;
    std::string value = req.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    return value.starts_with(kBearer) && ConstantTimeEquals(std::string_view(value).substr(kBearer.size()), token_);
  }

  // Host and Origin must name this very server, so that no other site (DNS
  // rebinding, cross-origin forms) can reach the bridge or read the page.
  bool sameOrigin(const httplib::Request& req) const {
    if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != authority_) return false;
    size_t origins = req.get_header_value_count("Origin");
    return origins == 0 || (origins == 1 && req.get_header_value("Origin") == origin_);
  }

  // Everything about a request that its headers tell, checked before any of its
  // body is read: a refused request costs the server its headers only.
  std::optional<Refusal> refusal(const httplib::Request& req) const {
    if (!sameOrigin(req)) return Refusal{403, "forbidden"};
    std::optional<long long> length = contentLength(req);
    if (req.method == "GET" || req.method == "HEAD") {
      if (req.has_header("Transfer-Encoding") || length.value_or(0) != 0) return Refusal{400, "unexpected body"};
      return std::nullopt;
    }
    if (req.method != "POST") return Refusal{405, "method not allowed"};
    if (req.path != "/bridge/call" && req.path != "/bridge/shell") return Refusal{404, "not found"};
    if (!authorizedBearer(req)) return Refusal{401, "unauthorized"};
    if (req.get_header_value_count("Content-Type") != 1 || !isJsonContentType(req.get_header_value("Content-Type"))) {
      return Refusal{403, "content type must be application/json"};
    }
    // A chunked body has no length to check in advance.
    if (req.has_header("Transfer-Encoding")) return Refusal{411, "the body must be sent with a Content-Length"};
    if (req.has_header("Content-Encoding")) return Refusal{415, "compressed bodies are not accepted"};
    if (!length) return Refusal{411, "the body must be sent with a Content-Length"};
    if (*length < 0) return Refusal{400, "invalid Content-Length"};
    if (static_cast<unsigned long long>(*length) > kMaxRequestBytes) {
      return Refusal{413, fmt::format("request body larger than {} bytes", kMaxRequestBytes)};
    }
    return std::nullopt;
  }

  // Parses {"<key>": "<name>", "args": [...]} of a call or shell request (its
  // headers passed the gate) and runs `run`; answers the status codes of the contract.
  template <class Run>
  void handleBridge(const httplib::Request& req, httplib::Response& res, const char* key, Run run) {
    auto body = ParseJson(req.body);
    if (!body) return sendJson(res, 400, {{"error", "invalid request: " + body.error().Text()}});
    if (!body->is_object() || !body->contains(key) || !(*body)[key].is_string()) {
      return sendJson(res, 400, {{"error", fmt::format("invalid request: \"{}\" must be a string", key)}});
    }
    // By reference all the way to the method: a copy of outside JSON is recursive.
    static const Json kNoArgs = Json::array();
    const Json& given = body->contains("args") ? (*body)["args"] : kNoArgs;
    if (!given.is_null() && !given.is_array()) {
      return sendJson(res, 400, {{"error", "invalid request: \"args\" must be a list"}});
    }
    const Json& args = given.is_null() ? kNoArgs : given;
    const std::string name = (*body)[key].get<std::string>();
    const auto started = std::chrono::steady_clock::now();
    std::optional<OrderedJson> reply = run(name, args);
    if (!reply) return sendJson(res, 404, {{"error", fmt::format("unknown {}: {}", key, name)}});
    const auto ran = std::chrono::steady_clock::now();
    sendJson(res, 200, *reply);
    const auto encoded = std::chrono::steady_clock::now();
    GzipLargeAnswer(req, res);
    // What a call costs inside the program, against what its caller measured, tells
    // the server's and the connection's share apart.
    if (log::DebugEnabled()) {
      log::Printf("[DEBUG] bridge {}: run {}, encode {} ({} bytes), gzip {}", name, log::Duration(ran - started),
                  log::Duration(encoded - ran), res.body.size(),
                  log::Duration(std::chrono::steady_clock::now() - encoded));
    }
  }

  bool eventsToken(const httplib::Request& req) const {
    return req.get_param_value_count("token") == 1 && ConstantTimeEquals(req.get_param_value("token"), token_);
  }

  void installRoutes() {
    server_.SetTokenCheck([this](const httplib::Request& req) { return authorizedBearer(req) || eventsToken(req); });
    server_.SetRequestGate([this](const httplib::Request& req, httplib::Response& res) {
      std::optional<Refusal> refused = refusal(req);
      if (!refused) return httplib::Server::HandlerResponse::Unhandled;
      sendJson(res, refused->status, {{"error", refused->text}});
      return httplib::Server::HandlerResponse::Handled;
    });
    server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      sendJson(res, 500, {{"error", "internal error"}});
    });
    server_.Post("/bridge/call", [this](const httplib::Request& req, httplib::Response& res) {
      handleBridge(req, res, "method",
                   [&](const std::string& method, const Json& args) { return host_.Call(method, args); });
    });
    server_.Post("/bridge/shell", [this](const httplib::Request& req, httplib::Response& res) {
      handleBridge(req, res, "op",
                   [&](const std::string& op, const Json& args) { return DispatchShellOp(*this, op, args); });
    });
    server_.Get("/bridge/events", [this](const httplib::Request& req, httplib::Response& res) {
      if (!eventsToken(req)) return sendJson(res, 401, {{"error", "unauthorized"}});
      serveEvents(res);
    });
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      const EmbeddedFile* file = FindEmbeddedFile(files_, req.path);
      if (file == nullptr) return sendJson(res, 404, {{"error", "not found"}});
      res.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Referrer-Policy", "no-referrer");
      res.set_header("Cache-Control", "no-cache");
      res.set_content(file->data.data(), file->data.size(), std::string(ContentTypeFor(file->path)));
    });
  }

  void serveEvents(httplib::Response& res) {
    auto sub = std::make_shared<Subscriber>();
    {
      MutexLock lock(sub->mu);
      sub->pending = ": connected\n\n";
    }
    {
      MutexLock lock(subsMu_);
      if (subscribersClosed_) return sendJson(res, 503, {{"error", "shutting down"}});
      if (subscribers_.size() >= kMaxEventStreams) {
        // The oldest stream gives way; a page still listening on it reconnects.
        subscribers_.front()->Close();
        subscribers_.erase(subscribers_.begin());
      }
      subscribers_.push_back(sub);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub](size_t, httplib::DataSink& sink) {
          std::string out;
          bool closed = false;
          {
            MutexLock lock(sub->mu);
            sub->cv.wait_for(lock, kEventKeepAlive,
                             [&]() QV_REQUIRES(sub->mu) { return sub->closed || !sub->pending.empty(); });
            out.swap(sub->pending);
            sub->queued = 0;
            closed = sub->closed;
          }
          if (out.empty() && !closed) out = ": keep-alive\n\n";
          if (!out.empty() && !sink.write(out.data(), out.size())) return false;
          if (closed) sink.done();
          return true;
        },
        [this, sub](bool) {
          MutexLock lock(subsMu_);
          std::erase(subscribers_, sub);
        });
  }

  void closeSubscribers() {
    MutexLock lock(subsMu_);
    subscribersClosed_ = true;
    for (const auto& sub : subscribers_) sub->Close();
  }

  ShellHost& host_;
  EmbeddedFiles files_;
  int requestedPort_;
  GuardedServer server_{kBridgeLimits};
  std::string token_;      // set once in Start
  int port_ = 0;           // set once in Start
  std::string authority_;  // "127.0.0.1:<port>", set once in Start
  std::string origin_;     // "http://127.0.0.1:<port>", set once in Start
  bool started_ = false;   // set once in Start
  std::thread serverThread_;

  Mutex windowMu_;
  WindowState state_ QV_GUARDED_BY(windowMu_);

  Mutex subsMu_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_ QV_GUARDED_BY(subsMu_);
  bool subscribersClosed_ QV_GUARDED_BY(subsMu_) = false;

  Mutex quitMu_;
  std::condition_variable_any quitCv_;
  bool quitRequested_ QV_GUARDED_BY(quitMu_) = false;
  std::once_flag stopOnce_;
};

BrowserShell::BrowserShell(ShellHost& host, WindowOptions window, EmbeddedFiles files, int port)
    : impl_(std::make_unique<Impl>(host, std::move(window), files, port)) {}
BrowserShell::~BrowserShell() = default;
Expected<std::string> BrowserShell::Start() { return impl_->Start(); }
void BrowserShell::Wait() { impl_->Wait(); }
void BrowserShell::RequestQuit() { impl_->RequestQuit(); }
int BrowserShell::Port() const { return impl_->Port(); }

Status RunBrowserShell(ShellHost& host, const WindowOptions& window, EmbeddedFiles files, int port, bool openPage) {
  BrowserShell shell(host, window, files, port);
  auto url = shell.Start();
  if (!url) return std::unexpected(url.error());
  std::fputs(fmt::format("Quorvane UI: {}\n", *url).c_str(), stdout);
  std::fflush(stdout);
  // The failure's text would carry the address, and with it the token.
  if (openPage && !OpenWithDefaultHandler(*url)) {
    log::Printf("Warning: the default browser could not be started; open the Quorvane UI address above");
  }

  std::signal(SIGINT, onTerminationSignal);
  std::signal(SIGTERM, onTerminationSignal);
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done.load()) {
      if (gSignalled.load()) {
        log::Printf("Termination signal received, shutting down");
        shell.RequestQuit();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  shell.Wait();
  done.store(true);
  watcher.join();
  return {};
}

}  // namespace quorvane::platform
