#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "account/login_session.h"

namespace quorvane::account {
namespace {

// Another local user who read the sign-in URL off the browser's command line and
// answers the callback first with a token of their own is refused unread; the
// user's own callback then signs in.
TEST(LoginSessionPeers, AnotherUsersCallbackIsRefusedAndTheUsersOwnIsTaken) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  std::mutex mu;
  std::vector<std::string> tokens;
  auto session =
      LoginSession::Open({.sessionID = "sid-1", .origin = "http://127.0.0.1:1", .createdAt = {}, .expires = {}},
                         [&](LoginSession&, std::string token) {
                           std::lock_guard lock(mu);
                           tokens.push_back(std::move(token));
                         });
  ASSERT_TRUE(session) << session.error().Text();
  const int port = (*session)->port();

  pid_t child = ::fork();
  if (child == 0) {
    if (::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    const std::string request = "GET /auth/callback?state=sid-1&token=theirs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    char reply[16];
    ::_exit(::recv(s, reply, sizeof reply, 0) <= 0 ? 0 : 5);  // 5: it was answered
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  auto res = httplib::Client("127.0.0.1", port).Get("/auth/callback?state=sid-1&token=mine");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  (*session)->Close();
  std::lock_guard lock(mu);
  EXPECT_EQ(tokens, std::vector<std::string>{"mine"});
}

}  // namespace
}  // namespace quorvane::account
