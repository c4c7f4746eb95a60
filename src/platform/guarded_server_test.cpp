#include "platform/guarded_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "common/eventually.h"
#include "platform/testing/raw_connection.h"

namespace quorvane::platform {
namespace {
using namespace std::chrono_literals;
using testing::RawConnection;

class GuardedServerTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits, const std::function<void(GuardedServer&)>& setup = nullptr) {
    server_ = std::make_unique<GuardedServer>(limits);
    if (setup) setup(*server_);
    server_->Get("/hello",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    server_->Get("/held", [this](const httplib::Request&, httplib::Response& res) {
      held_.set_value();
      release_.get_future().wait();
      res.set_content("released", "text/plain");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    ASSERT_TRUE(Eventually([&] { return server_->is_running(); }));
  }
  void TearDown() override {
    if (!server_) return;
    if (!released_) release_.set_value();
    released_ = true;
    if (heldClient_.joinable()) heldClient_.join();
    server_->stop();
    thread_.join();
  }
  std::string get(const char* path) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30);
    auto res = c.Get(path);
    return res ? res->body : "(no answer)";
  }

  std::unique_ptr<GuardedServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::promise<void> held_, release_;
  bool released_ = false;
  std::thread heldClient_;
  std::string heldBody_;
};

// Bytes that keep coming, each well within the read timeout, do not keep a
// request's headers open past their deadline or budget.
TEST_F(GuardedServerTest, HeadersThatNeverEndCloseTheConnection) {
  struct Case {
    const char* name;
    ServerLimits limits;
    std::string trickle;  // sent every 20 ms after the request line
  };
  const Case cases[] = {
      {"past the deadline", {.headerDeadline = 300ms, .idleTimeout = 60s}, "X-Slow: 1\r\n"},
      {"past the budget",
       {.headerDeadline = 60s, .maxHeaderBytes = 16 * 1024, .idleTimeout = 60s},
       std::string(4096, 'a')},
  };
  for (const Case& c : cases) {
    start(c.limits);
    RawConnection slow(port_);
    ASSERT_TRUE(slow.Send("GET /hello HTTP/1.1\r\nX-Long: "));
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
      while (!stop && slow.Send(c.trickle)) std::this_thread::sleep_for(20ms);
    });
    EXPECT_TRUE(slow.WaitClosed()) << c.name;
    stop = true;
    trickle.join();
    EXPECT_EQ(get("/hello"), "hi") << c.name;
    TearDown();
    server_.reset();
  }
}

// At the limit, a new connection closes the one that has waited longest without
// a whole request; a request being served is never closed for room.
TEST_F(GuardedServerTest, RoomIsMadeByClosingTheLongestWaitingConnection) {
  start({.headerDeadline = 60s, .idleTimeout = 60s, .maxConnections = 3});
  heldClient_ = std::thread([&] { heldBody_ = get("/held"); });
  held_.get_future().wait();
  RawConnection oldest(port_);
  ASSERT_TRUE(oldest.Send("GET /hello HTTP/1.1\r\n"));
  ASSERT_TRUE(Eventually([&] { return server_->OpenConnections() == 2; })) << server_->OpenConnections();
  RawConnection younger(port_);
  ASSERT_TRUE(younger.Send("GET /hello HTTP/1.1\r\n"));
  ASSERT_TRUE(Eventually([&] { return server_->OpenConnections() == 3; })) << server_->OpenConnections();

  EXPECT_EQ(get("/hello"), "hi");
  EXPECT_TRUE(oldest.WaitClosed());
  // The younger one is still served once it finishes its request.
  ASSERT_TRUE(younger.Send("Host: x\r\n\r\n"));
  EXPECT_EQ(younger.ReadStatus(), 200);
  release_.set_value();
  released_ = true;
  heldClient_.join();
  EXPECT_EQ(heldBody_, "released");
}

// A request the gate refuses is answered from its headers; its body is never
// waited for, and the connection does not go on.
TEST_F(GuardedServerTest, TheGateAnswersBeforeTheBodyAndEndsTheConnection) {
  start({}, [](GuardedServer& server) {
    server.SetRequestGate([](const httplib::Request& req, httplib::Response& res) {
      if (req.has_header("X-Pass")) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 401;
      return httplib::Server::HandlerResponse::Handled;
    });
    server.Post("/echo",
                [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
  });
  RawConnection refused(port_);
  ASSERT_TRUE(refused.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n"));
  EXPECT_EQ(refused.ReadStatus(), 401);
  EXPECT_TRUE(refused.WaitClosed());

  RawConnection passed(port_);
  ASSERT_TRUE(passed.Send("POST /echo HTTP/1.1\r\nHost: x\r\nX-Pass: 1\r\nContent-Length: 5\r\n\r\nhello"));
  EXPECT_NE(passed.ReadUntil("hello").find("\r\n\r\nhello"), std::string::npos) << passed.Received();
}

}  // namespace
}  // namespace quorvane::platform
