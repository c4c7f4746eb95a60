#include "platform/guarded_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.h"
#include "platform/testing/raw_connection.h"

namespace quorvane::platform {
namespace {
using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::RawConnection;

class GuardedServerTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits, const std::function<void(GuardedServer&)>& setup = nullptr) {
    server_ = std::make_unique<GuardedServer>(limits);
    if (setup) setup(*server_);
    server_->Get("/hello",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    // Far larger than any socket buffer, and never held in memory: a client that
    // does not read keeps the answer busy.
    server_->Get("/huge", [this](const httplib::Request&, httplib::Response& res) {
      ++hugeAnswers_;
      res.set_content_provider(size_t{1} << 30, "application/octet-stream",
                               [](size_t, size_t length, httplib::DataSink& sink) {
                                 static const std::string zeros(64 * 1024, '\0');
                                 return sink.write(zeros.data(), std::min(length, zeros.size()));
                               });
    });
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

  // Every request passes the gate; those with "X-Token: t" carry the token.
  static void withToken(GuardedServer& server) {
    server.SetRequestGate(
        [](const httplib::Request&, httplib::Response&) { return httplib::Server::HandlerResponse::Unhandled; });
    server.SetTokenCheck([](const httplib::Request& req) { return req.get_header_value("X-Token") == "t"; });
  }
  std::string getWithToken(const char* path) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30);
    auto res = c.Get(path, {{"X-Token", "t"}});
    return res ? res->body : "(no answer)";
  }

  std::unique_ptr<GuardedServer> server_;
  std::atomic<int> hugeAnswers_{0};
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

// At the limit, a new connection closes the one without a token that came first;
// a request with the token being served is never closed for room.
TEST_F(GuardedServerTest, RoomIsMadeByClosingTheLongestWaitingConnection) {
  start({.headerDeadline = 60s, .idleTimeout = 60s, .maxConnections = 3}, withToken);
  heldClient_ = std::thread([&] { heldBody_ = getWithToken("/held"); });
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

// A thread whose connection has ended serves a later connection instead of a new
// thread being started for each, and a connection held busy does not keep others
// from being served.
TEST_F(GuardedServerTest, ThreadsOfEndedConnectionsServeLaterOnes) {
  start({}, [](GuardedServer& server) {
    // How many requests the answering thread has served, this one included.
    server.Get("/served", [](const httplib::Request&, httplib::Response& res) {
      thread_local int served = 0;
      res.set_content(std::to_string(++served), "text/plain");
    });
  });
  // One connection per request; a thread waits for the next only once it has
  // closed the last, which may come after its client has the answer.
  EXPECT_TRUE(Eventually([&] { return std::atoi(get("/served").c_str()) > 1; }));

  heldClient_ = std::thread([&] { heldBody_ = get("/held"); });
  held_.get_future().wait();
  EXPECT_EQ(get("/hello"), "hi");
  release_.set_value();
  released_ = true;
  heldClient_.join();
  EXPECT_EQ(heldBody_, "released");
}

// Connections without a token that keep themselves busy (answers their client does
// not read) neither fill the server nor outlast newer ones: a call with the token
// still gets through, and the first of them was closed for it.
TEST_F(GuardedServerTest, BusyConnectionsWithoutATokenLeaveRoomForTokenCalls) {
  start({.headerDeadline = 60s, .idleTimeout = 60s, .answerDeadline = 600s, .maxConnections = 4, .reservedForToken = 1},
        withToken);
  std::vector<std::unique_ptr<RawConnection>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(busy.back()->Send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(Eventually([&] { return hugeAnswers_ == i + 1; })) << i;
  }
  EXPECT_EQ(getWithToken("/hello"), "hi");
  EXPECT_TRUE(busy.front()->WaitClosed());
}

// Before a token is seen, a connection gets a few answers, the last of them saying
// it closes; with the token it goes on.
TEST_F(GuardedServerTest, RequestsWithoutATokenAreFewPerConnection) {
  start({.requestsBeforeToken = 3}, [](GuardedServer& server) {
    withToken(server);
    server.set_keep_alive_max_count(100);
  });
  struct Case {
    const char* name;
    std::string headers;
    size_t wantAnswers;
  };
  const Case cases[] = {{"no token", "Host: x\r\n", 3}, {"token", "Host: x\r\nX-Token: t\r\n", 8}};
  for (const Case& c : cases) {
    RawConnection conn(port_);
    // The last one asks to close, so that the end of the answers shows either way.
    std::string pipelined;
    for (int i = 0; i < 8; ++i) {
      pipelined += "GET /hello HTTP/1.1\r\n" + c.headers + (i == 7 ? "Connection: close\r\n" : "") + "\r\n";
    }
    ASSERT_TRUE(conn.Send(pipelined));
    EXPECT_TRUE(conn.WaitClosed()) << c.name;
    const std::string& got = conn.Received();
    size_t answers = 0;
    for (size_t at = got.find("HTTP/1.1 200"); at != std::string::npos; at = got.find("HTTP/1.1 200", at + 1)) {
      ++answers;
    }
    EXPECT_EQ(answers, c.wantAnswers) << c.name << "\n" << got;
    EXPECT_NE(got.rfind("Connection: close"), std::string::npos) << c.name;
  }
}

// An answer to a request without a token must be written whole in time, however
// patiently the server would wait for each write.
TEST_F(GuardedServerTest, AnswersWithoutATokenHaveADeadline) {
  start({.answerDeadline = 200ms}, [](GuardedServer& server) {
    withToken(server);
    server.set_write_timeout(600);
  });
  RawConnection unread(port_);
  ASSERT_TRUE(unread.Send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(Eventually([&] { return hugeAnswers_ == 1; }));
  EXPECT_TRUE(Eventually([&] { return server_->OpenConnections() == 0; })) << server_->OpenConnections();
}

// A request whose head cannot be read strictly closes the connection: the bytes
// after it are never taken for a further request.
TEST_F(GuardedServerTest, AHeadThatIsNotStrictlyHTTPClosesTheConnection) {
  start({});
  const std::string next = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
  };
  const Case cases[] = {
      {"header line over 8 KiB", "GET /hello HTTP/1.1\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n"},
      {"request line over 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"},
      {"bare line feeds", "GET /hello HTTP/1.1\nHost: x\n\n"},
      {"carriage return alone", "GET /hello HTTP/1.1\r\nHost: x\rX-A: b\r\n\r\n"},
      {"space before the colon", "GET /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : chunked\r\n\r\n"},
      {"NUL in a value", "GET /hello HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n"s},
      {"folded line", "GET /hello HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n"},
      {"line without a colon", "GET /hello HTTP/1.1\r\nHost x\r\n\r\n"},
      {"unknown method", "BREW /hello HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"two ranges", "GET /hello HTTP/1.1\r\nHost: x\r\nrange: bytes=0-0,1-1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    RawConnection conn(port_);
    ASSERT_TRUE(conn.Send(c.head + next)) << c.name;
    EXPECT_TRUE(conn.WaitClosed()) << c.name;
    EXPECT_EQ(conn.Received().find("HTTP/1.1 200"), std::string::npos) << c.name << "\n" << conn.Received();
  }
  // The same request, strictly written, is answered.
  RawConnection good(port_);
  ASSERT_TRUE(good.Send("GET /hello HTTP/1.1\r\nHost: x\r\nX-A: a b:c\r\nRange: bytes=0-0\r\n\r\n"));
  EXPECT_EQ(good.ReadStatus(), 200);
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
