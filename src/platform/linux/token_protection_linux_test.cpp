/*
 * Checks that a sealed token can be opened again, first with the local key file and then with the
 * backend the session offers. The local-key tests call ProtectToken and UnprotectToken directly in
 * a scratch folder, and alter blobs or the key to see them refused. The backend tests set up an
 * environment and call runSelf, which starts this same binary on one disabled TokenProtectionChild
 * test and hands back its exit code and output. QV_TOKEN_CHILD carries the role to that process,
 * where the real checks run, while the parent test judges only the outcome.
 */
#include "platform/token_protection.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "common/testing/scratch_dir.h"
#include "platform/fs.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

// Long and distinctive, so finding it in a blob or a log line means that the token leaked, not
// that it matched by chance.
constexpr std::string_view kToken = "tok-9f8e7d6c5b4a-secret";

class TokenProtectionTest : public ::testing::Test {
 protected:
  // Must stay declared before dir_, which is initialised from it.
  ScratchDir tmp_{"qv-token"};
  const fs::path dir_ = tmp_.Path();
};

bool hasText(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

TEST_F(TokenProtectionTest, LocalKeySealsAndOpens) {
  auto blob = ProtectToken(kToken, dir_, TokenBackend::kLocalKeyOnly);
  ASSERT_TRUE(blob) << blob.error().Text();
  // The first four bytes name the backend that sealed the blob: QVK1 for the local key here, QVS1
  // for the keyring in the child test.
  EXPECT_TRUE(blob->starts_with("QVK1"));
  EXPECT_FALSE(hasText(*blob, kToken));
  EXPECT_EQ(UnprotectToken(*blob, dir_).value(), kToken);

  fs::path key = dir_ / kLocalKeyFile;
  EXPECT_EQ(fs::file_size(key), 32u);
  // Masked to the permission bits and compared exactly, so any access for group or others fails
  // the test.
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The same key serves later saves; every seal has its own nonce.
  std::string keyBytes = ReadFile(key).value();
  auto again = ProtectToken(kToken, dir_, TokenBackend::kLocalKeyOnly);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *blob);
  EXPECT_EQ(ReadFile(key).value(), keyBytes);
  EXPECT_EQ(UnprotectToken(*blob, dir_).value(), kToken);
}

TEST_F(TokenProtectionTest, RefusesWhatItDidNotSealForThisKey) {
  std::string blob = ProtectToken(kToken, dir_, TokenBackend::kLocalKeyOnly).value();
  fs::path otherDir = dir_ / "other";
  fs::create_directories(otherDir);
  // The value "x" is irrelevant. The save gives otherDir a valid key of its own, so that the case
  // below fails on the wrong key and not on a missing one.
  ASSERT_TRUE(ProtectToken("x", otherDir, TokenBackend::kLocalKeyOnly));

  // Works on a copy and inverts the lowest bit of one byte. At index 3 the "1" of "QVK1" (0x31)
  // becomes "0" (0x30), which is no longer a known form.
  auto flip = [&](size_t at) {
    std::string b = blob;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
  };
  struct Case {
    const char* name;
    std::string blob;
    fs::path keyDir;
  };
  const Case cases[] = {
      {"form tag", flip(3), dir_},
      {"nonce", flip(5), dir_},
      {"ciphertext", flip(20), dir_},
      {"tag", flip(blob.size() - 1), dir_},
      {"truncated", blob.substr(0, 20), dir_},
      {"plain text file", std::string(kToken), dir_},
      {"another user's key", blob, otherDir},
      {"no key at all", blob, dir_ / "missing"},
  };
  for (const Case& c : cases) {
    auto token = UnprotectToken(c.blob, c.keyDir);
    // Damaged input has to end in an error. A returned value, even a garbled one, fails the case,
    // and the name tells which row it was.
    EXPECT_FALSE(token) << c.name;
  }
  EXPECT_EQ(UnprotectToken("", dir_).error().Text(), "no data to unprotect");
  EXPECT_EQ(ProtectToken("", dir_, TokenBackend::kLocalKeyOnly).error().Text(), "no data to protect");
}

TEST_F(TokenProtectionTest, DamagedKeyOpensNothingAndIsReplacedOnTheNextSave) {
  std::string blob = ProtectToken(kToken, dir_, TokenBackend::kLocalKeyOnly).value();
  // Five bytes where 32 are expected, with the mode kept at 0600, so only the content of the key
  // is wrong.
  ASSERT_TRUE(WriteFileAtomic(dir_ / kLocalKeyFile, "short", 0600));
  auto old = UnprotectToken(blob, dir_);
  ASSERT_FALSE(old);
  EXPECT_TRUE(hasText(old.error().Text(), "damaged")) << old.error().Text();

  // Saving must not stay blocked by the bad key: this call has to write a new full-length key and
  // seal with it.
  std::string fresh = ProtectToken(kToken, dir_, TokenBackend::kLocalKeyOnly).value();
  EXPECT_EQ(UnprotectToken(fresh, dir_).value(), kToken);
  EXPECT_EQ(fs::file_size(dir_ / kLocalKeyFile), 32u);
}

// ---- backends chosen by what the session offers, each in a process of its own ----
//
// Which D-Bus session a process talks to is fixed at its first use, so each case
// runs this binary again with one disabled test enabled and the environment it needs.

struct ChildRun {
  // Stays -1 when the pipe cannot be made, and is -1 again when a signal ended the child.
  int exitCode = -1;
  std::string output;
};

// Puts `prefix` (a wrapper command, or nothing) in front of this binary's own path and flags, runs
// that with `env` applied, and collects stdout and stderr together. An entry without a value
// removes the variable from the child's environment.
ChildRun runSelf(std::vector<std::string> prefix, const std::string& test,
                 const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  // Resolved to a real path here, because a wrapper such as sh would find itself behind
  // /proc/self/exe.
  fs::path self = fs::read_symlink("/proc/self/exe");
  prefix.push_back(self.string());
  prefix.push_back("--gtest_also_run_disabled_tests");
  prefix.push_back("--gtest_filter=TokenProtectionChild." + test);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    for (const auto& [name, value] : env) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    // The pointers lead into the strings of `prefix`, which must not change any more before
    // execvp. The closing null ends the list.
    std::vector<char*> argv;
    for (std::string& a : prefix) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ChildRun run;
  char buf[4096];
  // Reads to the end of the stream before waiting: a child that fills the pipe would otherwise
  // block on writing while the parent blocks in waitpid. The end comes only because the parent has
  // closed its own write end.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Searches PATH piece by piece. With "a:b" the pieces are [0,1) and [2,3), then start becomes 4
// and the loop ends. An empty piece yields the bare program name, which means the current folder.
bool onPath(const char* program) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (::access((fs::path(path.substr(start, end - start)) / program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Exit code by which the shell script reports that the keyring could not be unlocked, so that the
// parent test skips instead of failing.
constexpr int kNoKeyring = 77;

TEST_F(TokenProtectionTest, UsesTheSecretServiceWhenOneAnswers) {
  if (!onPath("dbus-run-session") || !onPath("gnome-keyring-daemon")) {
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon for a private test keyring";
  }
  fs::path run = dir_ / "run";
  fs::create_directories(run);
  // The XDG rules want the runtime folder to be accessible to its owner only.
  fs::permissions(run, fs::perms::owner_all);
  // A fresh keyring with a known password, unlocked before the test runs in the session.
  std::string script = "echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit " +
                       std::to_string(kNoKeyring) + "; exec \"$@\"";
  // The last "sh" becomes $0 of the script, so "$@" is exactly the test binary with its flags. As
  // the script ends in exec, the exit code is that of the test.
  ChildRun child = runSelf({"dbus-run-session", "--", "sh", "-c", script, "sh"}, "DISABLED_InsideKeyringSession",
                           {{"HOME", dir_.string()},
                            {"XDG_DATA_HOME", (dir_ / "data").string()},
                            {"XDG_RUNTIME_DIR", run.string()},
                            {"DISPLAY", std::nullopt},
                            {"QV_TOKEN_CHILD", "keyring"}});
  if (child.exitCode == kNoKeyring) GTEST_SKIP() << "gnome-keyring-daemon could not unlock a test keyring";
  EXPECT_EQ(child.exitCode, 0) << child.output;
  // Exit code 0 is not enough, since a filter that matches nothing or a skipped test also gives 0.
  // This text proves that one test ran and passed.
  EXPECT_TRUE(hasText(child.output, "[  PASSED  ] 1 test")) << child.output;
}

TEST_F(TokenProtectionTest, FallsBackToTheLocalKeyWithoutASecretService) {
  // The bus address names a socket that does not exist, so connecting to the session bus fails.
  ChildRun child = runSelf({}, "DISABLED_WithoutSecretService",
                           {{"HOME", dir_.string()},
                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()},
                            {"DISPLAY", std::nullopt},
                            {"QV_TOKEN_CHILD", "no-bus"}});
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_TRUE(hasText(child.output, "[  PASSED  ] 1 test")) << child.output;
}

class TokenProtectionChild : public TokenProtectionTest {
 protected:
  void SetUp() override {
    const char* role = std::getenv("QV_TOKEN_CHILD");
    // Skipping in SetUp keeps the test body from running, even when someone enables disabled tests
    // by hand without the variable.
    if (role == nullptr) GTEST_SKIP() << "runs only in the child process its parent test starts";
    TokenProtectionTest::SetUp();
  }
};

TEST_F(TokenProtectionChild, DISABLED_InsideKeyringSession) {
  ASSERT_STREQ(std::getenv("QV_TOKEN_CHILD"), "keyring");
  // No backend is passed, so ProtectToken makes the choice that this test is about.
  auto blob = ProtectToken(kToken, dir_);
  ASSERT_TRUE(blob) << blob.error().Text();
  EXPECT_TRUE(blob->starts_with("QVS1")) << "the keyring was not used";
  EXPECT_FALSE(hasText(*blob, kToken));
  EXPECT_FALSE(fs::exists(dir_ / kLocalKeyFile));
  EXPECT_EQ(UnprotectToken(*blob, dir_).value(), kToken);

  // Each save is an item of its own; forgetting the old one leaves the new one.
  std::string odd("bytes\0with nul", 14);
  std::string second = ProtectToken(odd, dir_).value();
  ForgetProtectedToken(*blob);
  auto gone = UnprotectToken(*blob, dir_);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "the keyring no longer holds the token");
  EXPECT_EQ(UnprotectToken(second, dir_).value(), odd);
}

TEST_F(TokenProtectionChild, DISABLED_WithoutSecretService) {
  ASSERT_STREQ(std::getenv("QV_TOKEN_CHILD"), "no-bus");
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view line) { lines.emplace_back(line); });
  auto first = ProtectToken(kToken, dir_);
  auto second = ProtectToken(kToken, dir_);
  // The sink refers to `lines`, so it is removed before the assertions, which may leave the
  // function early.
  log::SetSink(nullptr);
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->starts_with("QVK1"));
  EXPECT_EQ(UnprotectToken(*second, dir_).value(), kToken);
  // Two saves were made, but only one line may appear.
  ASSERT_EQ(lines.size(), 1u) << "the local key is announced once";
  EXPECT_TRUE(hasText(lines[0], "local key")) << lines[0];
  EXPECT_FALSE(hasText(lines[0], kToken));
  // A blob naming a keyring item cannot be opened without the keyring.
  EXPECT_FALSE(UnprotectToken("QVS1" + std::string(36, 'a'), dir_));
}

}  // namespace
}  // namespace quorvane::platform
