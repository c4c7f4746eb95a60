#include "account/login_session.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testing/raw_connection.h"

namespace quorvane::account {
namespace {

// A session whose tokens are kept; the callback a browser would make.
class LoginSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened =
        LoginSession::Open({.sessionID = "sid-1", .origin = "http://127.0.0.1:1", .createdAt = {}, .expires = {}},
                           [this](LoginSession&, std::string token) {
                             std::lock_guard lock(mu_);
                             tokens_.push_back(std::move(token));
                           });
    ASSERT_TRUE(opened) << opened.error().Text();
    session_ = *opened;
  }
  void TearDown() override {
    if (session_) session_->Close();
  }
  std::string callbackTarget(std::string_view token) const {
    return "/auth/callback?state=sid-1&token=" + std::string(token);
  }
  std::vector<std::string> tokens() {
    std::lock_guard lock(mu_);
    return tokens_;
  }

  std::shared_ptr<LoginSession> session_;
  std::mutex mu_;
  std::vector<std::string> tokens_;  // guarded by mu_
};

// Connections that send their headers a byte at a time hold only their own
// threads: the browser's callback is answered while they go on.
TEST_F(LoginSessionTest, SlowConnectionsDoNotHoldUpTheCallback) {
  std::vector<std::unique_ptr<platform::testing::RawConnection>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<platform::testing::RawConnection>(session_->port()));
    ASSERT_TRUE(slow.back()->Send("GET /auth/callback?state=sid-1&token=slow HTTP/1.1\r\n"));
  }
  auto trickle = std::make_unique<platform::testing::Trickle>(slow, "X", std::chrono::milliseconds(100));
  httplib::Client browser("127.0.0.1", session_->port());
  browser.set_read_timeout(30);
  auto res = browser.Get(callbackTarget("mine"));
  trickle.reset();
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(tokens(), std::vector<std::string>{"mine"});
}

}  // namespace
}  // namespace quorvane::account
