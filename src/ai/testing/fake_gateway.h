#pragma once
// Test helper: a stand-in AI gateway on 127.0.0.1 with a port of the system's
// choosing. It records every request and answers with whatever the test asks for.
// Include only from *_test.cpp files (it needs cpp-httplib).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "common/json.h"

namespace quorvane::ai::testing {

struct RecordedRequest {
  std::string Method;
  std::string Path;
  std::string ContentType;
  httplib::Headers Headers;
  std::string Body;

  OrderedJson Json() const { return OrderedJson::parse(Body); }
};

class FakeGateway {
 public:
  // Answers `status` with `body` (as application/json) until told otherwise.
  FakeGateway() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is ignored until the accept loop runs.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeGateway() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void Reply(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  // A 200 reply {"success":true,"response":text}.
  void Answer(const std::string& text) { Reply(200, OrderedJson{{"success", true}, {"response", text}}.dump()); }
  // Computes each reply from the request.
  void ReplyWith(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }
  // Requests wait (without answering) until Release() or the end of the test.
  void Hold() {
    std::lock_guard lock(mu_);
    holding_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      holding_ = false;
    }
    released_.notify_all();
  }

  std::vector<RecordedRequest> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Blocks until at least n requests have arrived.
  void WaitForRequests(size_t n) {
    std::unique_lock lock(mu_);
    arrived_.wait(lock, [&] { return requests_.size() >= n; });
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu_);
    requests_.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.headers, req.body});
    arrived_.notify_all();
    released_.wait(lock, [&] { return !holding_ || stopping_; });
    if (stopping_) return;
    if (handler_) {
      auto handler = handler_;
      lock.unlock();
      handler(req, res);
      return;
    }
    res.status = status_;
    res.set_content(body_, "application/json");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::condition_variable released_;
  bool stopping_ = false;                                                     // guarded by mu_
  bool holding_ = false;                                                      // guarded by mu_
  int status_ = 200;                                                          // guarded by mu_
  std::string body_ = R"({"success":true,"response":"ok"})";                  // guarded by mu_
  std::function<void(const httplib::Request&, httplib::Response&)> handler_;  // guarded by mu_
  std::vector<RecordedRequest> requests_;                                     // guarded by mu_
};

}  // namespace quorvane::ai::testing
