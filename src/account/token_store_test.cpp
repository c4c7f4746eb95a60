/*
 * Exercises TokenStore against real files in a scratch folder: a normal save, load and clear
 * cycle, saves that fail on disk faults, and files or folders that yield no token. The fixture's
 * store gets its folder from a fixed function, while the fault test takes it from a FaultyEnv that
 * also does the file work.
 */
#include "account/token_store.h"

#include <gtest/gtest.h>

#include "common/testing/owner_only.h"
#include "common/testing/scratch_dir.h"
#include "platform/fs.h"
#include "platform/testing/faulty_env.h"

namespace quorvane::account {
namespace {

namespace fs = std::filesystem;

class TokenStoreTest : public ::testing::Test {
 protected:
  // Captures a copy of dir_, so the store does not depend on the fixture's member.
  TokenStore store() const {
    return TokenStore([dir = dir_]() -> Expected<fs::path> { return dir; }, platform::TokenBackend::kLocalKeyOnly);
  }
  fs::path file() const { return dir_ / "auth_token.dat"; }

  ScratchDir tmp_{"qv-tokenstore"};
  // Must stay below tmp_: members are initialised in declaration order, and this one reads tmp_.
  const fs::path dir_ = tmp_.Path();
};

TEST_F(TokenStoreTest, SavesProtectedOwnerOnlyAndLoadsTrimmed) {
  TokenStore s = store();
  EXPECT_TRUE(s.loadAuthToken().error().Is(ErrTokenNotFound));

  ASSERT_TRUE(s.saveAuthToken("  tok-abc123\n"));
  EXPECT_EQ(s.authTokenPath().value(), file());
  std::string bytes = platform::ReadFile(file()).value();
  EXPECT_EQ(bytes.find("tok-abc123"), std::string::npos);
  EXPECT_TRUE(IsOwnerOnlyFile(file()));
  EXPECT_EQ(s.loadAuthToken().value(), "tok-abc123");

  // Replaced whole by the next save; a blank token clears instead.
  ASSERT_TRUE(s.saveAuthToken("tok-second"));
  EXPECT_EQ(s.loadAuthToken().value(), "tok-second");
  // Trims to nothing, so the save takes the clearing path and the file goes.
  ASSERT_TRUE(s.saveAuthToken(" \t"));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(s.clearAuthToken()) << "clearing nothing is fine";
}

TEST_F(TokenStoreTest, AFullDiskOrAFailedSyncKeepsThePreviousToken) {
  using Fault = platform::FaultyEnv::Fault;
  for (const auto& c : platform::kDiskFaults) {
    platform::FaultyEnv env(dir_);
    TokenStore s({}, platform::TokenBackend::kLocalKeyOnly, env);
    ASSERT_TRUE(s.saveAuthToken("tok-first"));
    // Set only after the first save, so that there is an earlier token to keep.
    env.Fail(c.fault);
    Status failed = s.saveAuthToken("tok-second");
    ASSERT_FALSE(failed) << c.says;
    EXPECT_NE(failed.error().Text().find(c.says), std::string::npos) << failed.error().Text();
    EXPECT_EQ(s.loadAuthToken().value(), "tok-first") << c.says;
    EXPECT_FALSE(fs::exists(dir_ / "auth_token.dat.tmp"));
    // The same store must save again once the fault is lifted, so a failed attempt may not leave
    // it stuck.
    env.Fail(Fault::kNone);
    ASSERT_TRUE(s.saveAuthToken("tok-second"));
    EXPECT_EQ(s.loadAuthToken().value(), "tok-second") << c.says;
  }
}

TEST_F(TokenStoreTest, EmptyForeignAndUnreachableFiles) {
  TokenStore s = store();
  ASSERT_TRUE(platform::WriteFileAtomic(file(), "", 0600));
  EXPECT_TRUE(s.loadAuthToken().error().Is(ErrTokenNotFound));

  // This text was not made by ProtectToken, so loading must report a failed unprotect and not a
  // missing token.
  ASSERT_TRUE(platform::WriteFileAtomic(file(), "tok-in-the-clear", 0600));
  auto foreign = s.loadAuthToken();
  ASSERT_FALSE(foreign);
  EXPECT_FALSE(foreign.error().Is(ErrTokenNotFound));
  EXPECT_TRUE(foreign.error().Text().starts_with("failed to unprotect auth token: ")) << foreign.error().Text();

  // The folder function's own error must come back unchanged, without a prefix, from saving and
  // loading alike.
  TokenStore homeless([]() -> Expected<fs::path> { return Fail("no home folder"); },
                      platform::TokenBackend::kLocalKeyOnly);
  EXPECT_EQ(homeless.saveAuthToken("t").error().Text(), "no home folder");
  EXPECT_EQ(homeless.loadAuthToken().error().Text(), "no home folder");
}

}  // namespace
}  // namespace quorvane::account
