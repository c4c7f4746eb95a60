// The account and update areas of the stand-in, from the browser's and the
// tester's side; the launcher's own clients are exercised in src/account.

#include <thread>

#include <gtest/gtest.h>

#include "standin.h"

namespace quorvane::standin {
namespace {

using namespace std::chrono_literals;

// Encodes just ':' and '/', as %3A and %2F, which is enough for the URLs used below. The client
// sends queries unencoded, so the test has to do it.
std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) out += (c == ':' || c == '/') ? fmt::format("%{:02X}", c) : std::string(1, c);
  return out;
}

// Runs a real server on a free loopback port for each test, so no mode, token or recorded request
// carries over from one test to the next.
class StandinAccountTest : public ::testing::Test {
 protected:
  StandinAccountTest() {
    standin.Install(server);
    // Binding before the thread starts makes the port known here. The loop below then waits until
    // the server is running, so the first request can't come too early.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_url_encode(false);  // queries go out as written, the way a browser sends them
  }
  // The order matters: Shutdown releases any slow wait, stop ends the listening loop, and join
  // waits for the thread. Destroying a thread that is still joinable would end the process.
  ~StandinAccountTest() override {
    standin.Shutdown();
    server.stop();
    thread.join();
  }

  httplib::Result post(const std::string& path, const std::string& body) {
    return client->Post(path, body, "application/json");
  }
  // The redirect of the sign-in page for a well-formed request.
  std::string signIn() {
    auto res = client->Get("/api/quorvane/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A4321%2Fauth%2Fcallback&state=s1");
    EXPECT_TRUE(res);
    // Any other status comes back as text, such as "status 503", so a test can compare success and
    // failure with one string.
    return res && res->status == 302 ? res->get_header_value("Location") : "status " + std::to_string(res->status);
  }

  // Declared before server so that it is destroyed after it; the installed handlers hold
  // references to it.
  Standin standin;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(StandinAccountTest, SignInRedirectsToTheLoopbackCallbackOnly) {
  std::string location = signIn();
  ASSERT_TRUE(location.starts_with("http://127.0.0.1:4321/auth/callback?state=s1&token=standin-")) << location;
  // 6 is the length of "token=". The token is the last parameter, so the rest of the string is the
  // token itself.
  std::string token = location.substr(location.find("token=") + 6);
  auto valid = post("/api/quorvane/validate", R"({"token":")" + token + R"("})");
  ASSERT_TRUE(valid);
  EXPECT_EQ(valid->status, 200);
  // "Ada" is the username the account area starts with, which shows that the minted token reached
  // the shared set and the user came back.
  EXPECT_EQ(Json::parse(valid->body)["user"]["username"], "Ada");

  // Each URL breaks one part of the check: scheme and host, path, missing port digits, and extra
  // text after the path.
  for (const char* bad : {"https://evil.example/auth/callback", "http://127.0.0.1:4321/other",
                          "http://127.0.0.1:/auth/callback", "http://127.0.0.1:4321/auth/callback/x"}) {
    auto res = client->Get(std::string("/api/quorvane/auth?state=s&redirect_uri=") + escape(bad));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << bad;
  }
  // The callback is valid, since a one-digit port passes, so the 400 can come from the missing
  // state alone.
  auto noState = client->Get("/api/quorvane/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fauth%2Fcallback");
  ASSERT_TRUE(noState);
  EXPECT_EQ(noState->status, 400);

  // Revoked tokens stop validating.
  ASSERT_EQ(post("/api/quorvane/revoke", R"({"token":")" + token + R"("})")->status, 200);
  // The same token got 200 above, so the 401 is due to the revocation.
  EXPECT_EQ(post("/api/quorvane/validate", R"({"token":")" + token + R"("})")->status, 401);
}

TEST_F(StandinAccountTest, EachRouteCanBeToldToFail) {
  ASSERT_EQ(post("/standin/account", R"({"signin":"wrong-state"})")->status, 200);
  EXPECT_TRUE(signIn().starts_with("http://127.0.0.1:4321/auth/callback?state=xs1&token="));
  ASSERT_EQ(post("/standin/account", R"({"signin":"no-token"})")->status, 200);
  // Comparing the whole string, not just its start, proves that no token parameter follows.
  EXPECT_EQ(signIn(), "http://127.0.0.1:4321/auth/callback?state=s1");
  ASSERT_EQ(post("/standin/account", R"({"signin":"fail"})")->status, 200);
  EXPECT_EQ(signIn(), "status 503");

  // Adding t1 makes it a valid token, which in normal mode would get 200. The 400 below therefore
  // comes from "echo".
  ASSERT_EQ(post("/standin/account", R"({"tokens":["t1"],"validate":"echo","revoke":"fail"})")->status, 200);
  auto echoed = post("/api/quorvane/validate", R"({"token":"t1"})");
  EXPECT_EQ(echoed->status, 400);
  EXPECT_EQ(echoed->body, "bad token t1");
  EXPECT_EQ(post("/api/quorvane/revoke", R"({"token":"t1"})")->status, 500);

  ASSERT_EQ(post("/standin/update", R"({"mode":"fail"})")->status, 200);
  EXPECT_EQ(client->Get("/api/quorvane/update")->status, 503);

  // Bad control bodies change nothing.
  EXPECT_EQ(post("/standin/account", R"({"validate":"normal","revoke":"sometimes"})")->status, 400);
  // The rejected body had a valid "validate" next to a bad "revoke". Finding "echo" still in place
  // shows that the valid half wasn't applied.
  EXPECT_EQ(Json::parse(client->Get("/standin/account")->body)["validate"], "echo");
  EXPECT_EQ(post("/standin/account", R"({"tokens":"t2"})")->status, 400);
  EXPECT_EQ(post("/standin/update", R"({"manifest":[]})")->status, 400);
}

}  // namespace
}  // namespace quorvane::standin
