/*
 * Runs the HTTP client over real loopback connections and checks redirect policy and reason
 * phrases as plain function calls. The fixture registers its routes, binds a port and serves from
 * a background thread; a test then builds a URL with url() and judges the response or error it
 * gets back. Handlers echo received headers and bodies, so what the client sent is checked through
 * its own response. The cross-origin fixture adds a second server, whose hit counter shows whether
 * a redirected request left the first.
 */
#include "common/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace quorvane::http {
namespace {

using namespace std::chrono_literals;

// A loopback stand-in server on a free port, stopped when the test ends.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Accept", req.get_header_value("Accept"));
      res.set_header("X-Seen-Agent", req.get_header_value("User-Agent"));
      res.set_content("hello", "text/plain");
    });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // Joins header and body with "|" so that one comparison of the response shows both arrived.
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
    server_.Get("/down", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content("maintenance", "text/plain");
    });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "text/plain");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(600ms);
      res.set_content("late", "text/plain");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    // Binding happens on the test thread, so the port is known before any URL is built; a request
    // made before the accept loop starts waits in the socket's backlog.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    // stop() is lost on a server whose accept loop has not started yet.
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpClientTest, GetSendsHeadersAndReturnsBodyAndStatus) {
  Client client;
  auto res = client.Get(url("/echo"), {{"Accept", "application/json"}, {"User-Agent", "quorvane/test"}});
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->statusLine, "200 OK");
  EXPECT_EQ(res->body, "hello");
  // The handler wrote "X-Seen-Accept", so the lower-case lookup also shows that names match
  // without regard to case. An absent header reads as an empty string.
  EXPECT_EQ(res->HeaderValue("x-seen-accept"), "application/json");
  EXPECT_EQ(res->HeaderValue("X-Seen-Agent"), "quorvane/test");
  EXPECT_EQ(res->HeaderValue("X-Absent"), "");
}

TEST_F(HttpClientTest, PostSendsBody) {
  Client client;
  auto res = client.Post(url("/echo"), {{"Content-Type", "application/json"}}, R"({"a":1})");
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->body, R"(application/json|{"a":1})");
}

TEST_F(HttpClientTest, ErrorStatusIsAResponseWithItsStatusLine) {
  // A 503 arrives as a value, not an error: the error side is for requests that yielded no
  // acceptable response.
  auto res = Client().Get(url("/down"));
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->statusLine, "503 Service Unavailable");
  EXPECT_EQ(res->body, "maintenance");
}

TEST_F(HttpClientTest, RedirectsAreFollowedUnlessTurnedOff) {
  auto followed = Client().Get(url("/moved"));
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "hello");
  // /echo sets no Location, so a value here could only have leaked from the 302 before it.
  EXPECT_EQ(followed->HeaderValue("Location"), "") << "headers are those of the final response";

  // With following off, the redirect itself is the result, and Location stays relative, exactly as
  // the server sent it.
  auto kept = Client({.followRedirects = false}).Get(url("/moved"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->HeaderValue("Location"), "/echo");
}

TEST(ReasonPhrase, StandardPhrases) {
  EXPECT_EQ(ReasonPhrase(429), "Too Many Requests");
  EXPECT_EQ(ReasonPhrase(502), "Bad Gateway");
  EXPECT_EQ(ReasonPhrase(418), "I'm a teapot");
  EXPECT_EQ(ReasonPhrase(599), "");
}

TEST(HttpClientRedirects, PolicyKeepsSchemeAndCredentialedOrigin) {
  struct Case {
    const char* from;
    const char* to;
    bool credentialed;
    bool allowed;
  } cases[] = {
      {"https://a.example/x", "https://b.example/y", false, true},
      {"https://a.example/x", "http://a.example/x", false, false},
      {"https://a.example/x", "HTTP://a.example/x", false, false},
      {"http://a.example/x", "https://a.example/x", false, true},
      {"http://a.example/x", "ftp://a.example/x", false, false},
      {"https://a.example/x", "https://a.example:443/y", true, true},
      {"https://A.example/x", "https://a.example/y", true, true},
      {"https://a.example/x", "https://a.example:8443/y", true, false},
      {"https://a.example/x", "https://b.example/x", true, false},
      {"http://a.example/x", "https://a.example/x", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckRedirect(c.from, c.to, c.credentialed).has_value(), c.allowed)
        << c.from << " -> " << c.to << " credentialed=" << c.credentialed;
  }
}

// A second stand-in on another port is another origin; it counts what reaches it.
class HttpClientCrossOriginTest : public HttpClientTest {
 protected:
  // The second server must be bound first, because its port goes into the redirect targets. The
  // base SetUp comes last: it starts the thread serving server_, and the routes have to be in
  // place by then.
  void SetUp() override {
    other_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++otherHits_;
      res.set_content(req.body, "text/plain");
    });
    other_.Get("/echo", [this](const httplib::Request&, httplib::Response& res) {
      ++otherHits_;
      res.set_content("elsewhere", "text/plain");
    });
    otherPort_ = other_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(otherPort_, 0);
    otherThread_ = std::thread([this] { other_.listen_after_bind(); });
    const std::string away = "http://127.0.0.1:" + std::to_string(otherPort_) + "/echo";
    // Captures the target by value, since the handler runs after this function's local string is
    // gone. Status 307 obliges the client to repeat the method and body, which makes the POST case
    // meaningful.
    server_.Post("/hand-off", [away](const httplib::Request&, httplib::Response& res) { res.set_redirect(away, 307); });
    server_.Get("/away", [away](const httplib::Request&, httplib::Response& res) { res.set_redirect(away, 307); });
    server_.Post("/here", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 307); });
    HttpClientTest::SetUp();
  }
  void TearDown() override {
    HttpClientTest::TearDown();
    while (!other_.is_running()) std::this_thread::yield();
    other_.stop();
    otherThread_.join();
  }

  httplib::Server other_;
  int otherPort_ = 0;
  std::thread otherThread_;
  // Atomic because handlers increment it on server threads while the test thread reads it.
  std::atomic<int> otherHits_{0};
};

TEST_F(HttpClientCrossOriginTest, BodyOrCredentialsNeverFollowAnotherOrigin) {
  auto posted = Client().Post(url("/hand-off"), {{"Content-Type", "application/json"}}, R"({"token":"secret"})");
  ASSERT_FALSE(posted.has_value()) << posted->body;
  EXPECT_TRUE(posted.error().Text().starts_with("POST " + url("/hand-off") + ": redirect to another origin refused"))
      << posted.error().Text();

  // A GET has no body, so here the Authorization header alone must stop the redirect.
  auto authorized = Client().Get(url("/away"), {{"Authorization", "Bearer secret"}});
  ASSERT_FALSE(authorized.has_value()) << authorized->body;
  EXPECT_EQ(otherHits_.load(), 0) << "nothing was sent to the other origin";

  auto same = Client().Post(url("/here"), {{"Content-Type", "text/plain"}}, "kept");
  ASSERT_TRUE(same.has_value()) << same.error().Text();
  // GET /echo would answer "hello", so this text shows that the method, the Content-Type and the
  // body all survived the redirect.
  EXPECT_EQ(same->body, "text/plain|kept") << "a 307 within the origin repeats the body";

  auto plain = Client().Get(url("/away"));
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  EXPECT_EQ(plain->body, "elsewhere") << "a request without credentials may move on";
  // Exactly one hit, from the plain GET; both refused requests still count for nothing.
  EXPECT_EQ(otherHits_.load(), 1);
}

TEST_F(HttpClientTest, OversizedBodyFails) {
  auto res = Client({.maxResponseBytes = 1000}).Get(url("/big"));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Text(), "GET " + url("/big") + ": response body exceeds 1000 bytes");
  // The limit is inclusive: the 4096-byte body passes at 4096, while at 1000 the whole request
  // fails instead of returning a truncated body.
  EXPECT_TRUE(Client({.maxResponseBytes = 4096}).Get(url("/big")).has_value());
}

TEST_F(HttpClientTest, TimeOutIsRecognisable) {
  // The handler sleeps 600 ms against a 100 ms limit, leaving a wide margin on a slow machine.
  auto res = Client({.timeout = 100ms}).Get(url("/slow"));
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().Is(ErrTimeout)) << res.error().Text();
  EXPECT_EQ(res.error().Text(), "GET " + url("/slow") + ": request timed out");
}

TEST(HttpClient, TransportAndRequestErrorsNameTheRequest) {
  // Port 1 on loopback: nothing listens there.
  auto refused = Client().Get("http://127.0.0.1:1/x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Text().starts_with("GET http://127.0.0.1:1/x: ")) << refused.error().Text();

  auto scheme = Client().Get("file:///etc/passwd");
  ASSERT_FALSE(scheme.has_value()) << "only http and https are spoken";

  auto injected = Client().Get("http://127.0.0.1:1/x", {{"X-A", "v\r\nX-B: evil"}});
  ASSERT_FALSE(injected.has_value());
  // Nothing listens on this port, so getting the header error instead of a connection error shows
  // that headers are checked before connecting. The message names the header but leaves out its
  // value.
  EXPECT_EQ(injected.error().Text(), "GET http://127.0.0.1:1/x: invalid header \"X-A\"");
}

}  // namespace
}  // namespace quorvane::http
