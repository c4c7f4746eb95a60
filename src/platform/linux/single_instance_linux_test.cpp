// The single instance against the real socket in a temporary runtime folder.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/eventually.h"
#include "common/testing/scratch_dir.h"
#include "platform/linux/test_daemon.h"
#include "platform/single_instance.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(runtime_, fs::perms::owner_all);
    env_ = std::make_unique<testing::ScopedEnv>("XDG_RUNTIME_DIR", runtime_.string());
    home_ = std::make_unique<testing::ScopedEnv>("HOME", homeDir_.Path().string());
  }
  void TearDown() override {
    env_.reset();
    home_.reset();
  }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  }

  ScratchDir tmp_{"qv-runtime"};
  const fs::path runtime_ = tmp_.Path();
  ScratchDir homeDir_{"qv-home"};
  std::unique_ptr<testing::ScopedEnv> env_;
  std::unique_ptr<testing::ScopedEnv> home_;
};

TEST_F(SingleInstanceTest, LaterStartsHandOverAndTheInstanceShowsItsWindow) {
  std::atomic<int> shown = 0;
  auto first = ClaimSingleInstance([&] { ++shown; });
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  ASSERT_FALSE(first->handedOver);
  ASSERT_NE(first->instance, nullptr);
  EXPECT_EQ(mode(runtime_ / "quorvane"), 0700u);
  EXPECT_EQ(mode(runtime_ / "quorvane" / "instance.sock"), 0600u);

  for (int start = 1; start <= 2; ++start) {
    auto later = ClaimSingleInstance([] { ADD_FAILURE() << "a later start must not listen"; });
    ASSERT_TRUE(later.has_value()) << later.error().Text();
    EXPECT_TRUE(later->handedOver);
    EXPECT_EQ(later->instance, nullptr);
    EXPECT_EQ(shown.load(), start);  // answered only after the window was asked for
  }

  // Once the instance ends, the next start takes its place.
  first->instance.reset();
  auto next = ClaimSingleInstance([] {});
  ASSERT_TRUE(next.has_value()) << next.error().Text();
  EXPECT_FALSE(next->handedOver);
}

// A crash leaves the socket file behind; the next start must not mistake it for a
// running instance.
TEST_F(SingleInstanceTest, ASocketLeftByACrashedInstanceIsReplaced) {
  fs::create_directories(runtime_ / "quorvane");
  fs::permissions(runtime_ / "quorvane", fs::perms::owner_all);
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (runtime_ / "quorvane" / "instance.sock").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(stale);

  std::atomic<int> shown = 0;
  auto claim = ClaimSingleInstance([&] { ++shown; });
  ASSERT_TRUE(claim.has_value()) << claim.error().Text();
  EXPECT_FALSE(claim->handedOver);
  auto later = ClaimSingleInstance([] {});
  ASSERT_TRUE(later.has_value()) << later.error().Text();
  EXPECT_TRUE(later->handedOver);
  EXPECT_EQ(shown.load(), 1);
}

// Without a private runtime folder no later start can reach the instance, but the
// lock in the configuration folder still keeps a second launcher off the home: the
// first start runs and says why it cannot be called up, a second one says it
// cannot hand over and fails.
TEST_F(SingleInstanceTest, WithoutAPrivateRuntimeFolderTheHomeStillHasOneLauncher) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string why;
  };
  std::optional<testing::ScopedEnv> unset;
  const Case cases[] = {
      {"a folder others can enter",
       [&] {
         fs::create_directories(runtime_ / "quorvane");
         fs::permissions(runtime_ / "quorvane", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
       },
       "is not a private folder"},
      {"no runtime folder", [&] { unset.emplace("XDG_RUNTIME_DIR", std::nullopt); }, "XDG_RUNTIME_DIR"},
  };
  for (const Case& c : cases) {
    c.spoil();
    auto first = ClaimSingleInstance([] { ADD_FAILURE() << "nothing can reach this instance"; });
    ASSERT_TRUE(first.has_value()) << c.name << ": " << first.error().Text();
    EXPECT_FALSE(first->handedOver) << c.name;
    EXPECT_NE(first->instance, nullptr) << c.name;
    EXPECT_NE(first->warning.find(c.why), std::string::npos) << c.name << ": " << first->warning;

    auto second = ClaimSingleInstance([] { ADD_FAILURE() << "a second start must not run"; });
    ASSERT_FALSE(second.has_value()) << c.name;
    EXPECT_NE(second.error().Text().find("Quorvane is already running for this home"), std::string::npos)
        << second.error().Text();
    EXPECT_NE(second.error().Text().find(c.why), std::string::npos) << second.error().Text();

    first->instance.reset();
    auto next = ClaimSingleInstance([] {});
    ASSERT_TRUE(next.has_value()) << c.name << ": " << next.error().Text();
    EXPECT_FALSE(next->handedOver) << c.name;
  }
}

// Another home of the same user has a launcher of its own, even when the first one
// answers the starts that find the meeting point.
TEST_F(SingleInstanceTest, AnotherHomeRunsItsOwnLauncher) {
  auto first = ClaimSingleInstance([] {});
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  ScratchDir otherHome{"qv-home"};
  testing::ScopedEnv other("HOME", otherHome.Path().string());
  auto second = ClaimSingleInstance([] {});
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_FALSE(second->handedOver);
  EXPECT_NE(second->warning.find("held by a launcher of another home"), std::string::npos) << second->warning;
}

// Even with the folder and socket opened up, a request from another user is
// refused: the instance checks who is on the other end.
TEST_F(SingleInstanceTest, AnotherUsersRequestIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  std::atomic<int> shown = 0;
  auto claim = ClaimSingleInstance([&] { ++shown; });
  ASSERT_TRUE(claim.has_value()) << claim.error().Text();
  const fs::path folder = runtime_ / "quorvane";
  fs::permissions(runtime_, fs::perms::all);
  fs::permissions(folder, fs::perms::all);
  fs::permissions(folder / "instance.sock", fs::perms::all);

  pid_t child = ::fork();
  if (child == 0) {
    if (::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (folder / "instance.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    // The instance may have closed the connection before the request is even sent;
    // either way it must close (or reset) it without an answer.
    (void)::send(s, "show\n", 5, MSG_NOSIGNAL);
    char reply[16];
    ::_exit(::recv(s, reply, sizeof reply, 0) <= 0 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(shown.load(), 0);
}

}  // namespace
}  // namespace quorvane::platform
