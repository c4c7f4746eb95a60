#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/proc_net_tcp.h"
#include "platform/loopback_peer.h"

namespace quorvane::platform {
namespace {

// 127.0.0.1:<port>
TcpEndpoint loopback(std::uint16_t port) { return TcpEndpointV4(htonl(INADDR_LOOPBACK), port); }

TEST(ProcNetTcp, FindsTheOwnerOfTheEstablishedSocketWithBothEnds) {
  // Ports 0x9C40 (40000) and 0x1F90 (8080), printed as a little-endian kernel does.
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 100 1\n"
      "   1: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 101 1\n"
      "   2: 0100007F:9C41 0100007F:1F90 06 00000000:00000000 03:00000000 00000000     0        0 0 3\n"
      "   3: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 102 1\n"
      "   4: garbage\n";
  const std::string v6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:9C42 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
      "00:00000000 00000000  1002        0 103 1\n";
  if (htonl(1) == 1) GTEST_SKIP() << "the rows above are as a little-endian kernel prints them";
  struct Case {
    const char* name;
    const std::string& table;
    bool v6;
    std::uint16_t peerPort;
    std::optional<unsigned> want;
  };
  // Port 40000 is in two rows with the ends swapped: row 1 is the server's side with uid 0, row 3
  // the peer's with uid 1001. Port 40001 is 0x9C41, whose row has state 06 instead of 01.
  const Case cases[] = {
      {"the peer's own row, not ours", v4, false, 40000, 1001},
      {"a closed socket lingering as uid 0", v4, false, 40001, std::nullopt},
      {"no such connection", v4, false, 40003, std::nullopt},
      {"an IPv6 socket reaching the IPv4 address", v6, true, 40002, 1002},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EstablishedSocketOwner(c.table, c.v6, loopback(c.peerPort), loopback(8080)), c.want) << c.name;
  }
}

class LoopbackPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener_, 4), 0);
    socklen_t len = sizeof addr_;
    // The bind left the port at 0, so the kernel chose one; the child needs it to connect.
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr_), &len), 0);
  }
  void TearDown() override { ::close(listener_); }

  // Connects as `uid` (this process's own when nullopt) and answers whether the
  // accepting side took the peer for this user.
  bool acceptedAsThisUser(std::optional<uid_t> uid) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
      // Done before the socket is created, so that the socket belongs to the new uid. Exit codes 2
      // and 3 fail the parent's status check.
      if (uid && ::setresuid(*uid, *uid, *uid) != 0) ::_exit(2);
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(s, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) != 0) ::_exit(3);
      (void)!::write(ready[1], "c", 1);
      char byte;
      (void)!::recv(s, &byte, 1, 0);  // holds the connection until the other end closes
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    int conn = ::accept(listener_, nullptr, nullptr);
    // The child is still blocked in recv, which keeps its end open during the lookup.
    bool same = PeerIsThisUser(conn);
    ::close(conn);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return same;
  }

  int listener_ = -1;
  sockaddr_in addr_{};
};

TEST_F(LoopbackPeer, TellsTheUsersOwnProgramsFromOtherUsers) {
  EXPECT_TRUE(acceptedAsThisUser(std::nullopt));
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  EXPECT_FALSE(acceptedAsThisUser(65534));
}

}  // namespace
}  // namespace quorvane::platform
