#include <gtest/gtest.h>

#include "platform/loopback_peer.h"
#include "platform/windows/user_sid.h"

namespace quorvane::platform {
namespace {

// A connection from this very process is found in the system's table and taken
// for this user's. (Under Wine, whose table names no owners, every peer is.)
TEST(WindowsLoopbackPeer, FindsTheProcessOnTheOtherEnd) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  int len = sizeof addr;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  SOCKET accepted = accept(listener, nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);
  EXPECT_TRUE(PeerIsThisUser(accepted));
  closesocket(accepted);
  closesocket(client);
  closesocket(listener);
}

TEST(WindowsUserSid, TheCurrentUserHasATextualSid) {
  auto sid = win::CurrentUserSid();
  ASSERT_TRUE(sid) << sid.error().Text();
  auto text = win::SidText(*sid);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(text->rfind(L"S-1-", 0), 0u);
}

}  // namespace
}  // namespace quorvane::platform
