#pragma once
// Test helper: the maker's-service stand-in (tools/service_standin) running inside
// the test on 127.0.0.1 with a port of the system's choosing. Include only from
// *_test.cpp files.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <httplib.h>

#include "common/json.h"
#include "standin.h"

namespace quorvane::account::testing {

class StandinServer {
 public:
  StandinServer() {
    standin_.Install(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StandinServer() {
    standin_.Shutdown();
    server_.stop();
    thread_.join();
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

  // POSTs a control body ("/standin/account", "/standin/update", "/standin/control").
  void Control(const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Post(path, body, "application/json");
    ASSERT_TRUE(res) << path;
    ASSERT_EQ(res->status, 200) << path << ": " << res->body;
  }

  // The recorded requests whose path is `path`.
  Json Requests(const std::string& path) {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Get("/standin/requests");
    Json out = Json::array();
    if (!res) return out;
    for (const Json& r : Json::parse(res->body)) {
      if (r["path"] == path) out.push_back(r);
    }
    return out;
  }

 private:
  standin::Standin standin_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (the network is down for its users).
inline int ClosedPort() {
  httplib::Server probe;
  int port = probe.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { probe.listen_after_bind(); });
  while (!probe.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  probe.stop();
  serving.join();
  return port;
}

}  // namespace quorvane::account::testing
