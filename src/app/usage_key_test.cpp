/*
 * Runs UsageKeyStore against a scratch folder and checks what it returns, what it leaves on disk
 * and what it logs. A second store over the same folder plays the part of a later run, since the
 * remembered key belongs to the store object. Failures come from a resolver that returns an error
 * or from a FaultyEnv, and a log sink collects the warnings.
 */
#include "app/usage_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/testing/owner_only.h"
#include "common/testing/scratch_dir.h"
#include "platform/fs.h"
#include "platform/testing/faulty_env.h"

namespace quorvane::app {
namespace {
namespace fs = std::filesystem;

class UsageKeyTest : public ::testing::Test {
 protected:
  // The sinks set below write to vectors local to a test, so the sink has to go before another
  // test logs; this also runs when an ASSERT ends a test early.
  void TearDown() override { log::SetSink(nullptr); }
  UsageKeyStore::DirResolver resolver() {
    return [d = dir_]() -> Expected<fs::path> { return d; };
  }
  fs::path file() const { return dir_ / kUsageKeyFileName; }
  ScratchDir tmp_{"qv-usage"};
  // Declared after tmp_, from which it is initialised; members are built in order of declaration.
  const fs::path dir_ = tmp_.Path();
};

// True only for keys from the random source. The time-based form fails on length: "guest-" and a
// 19-digit nanosecond count make 25 characters, not 38. The search starts at 6 to skip the prefix,
// whose letters are not all hex digits.
bool looksGenerated(const std::string& key) {
  return key.size() == 6 + 32 && key.starts_with("guest-") &&
         key.find_first_not_of("0123456789abcdef", 6) == std::string::npos;
}

TEST_F(UsageKeyTest, StoredKeyIsTrimmedAndBlankOrMissingFilesGetANewOne) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // nullopt: no file
    std::string want;                   // empty: a new key
  };
  const Case cases[] = {
      {"spaces", "  guest-abc  \n", "guest-abc"},
      {"crlf", "guest-abc\r\n", "guest-abc"},
      {"empty", "", ""},
      {"blank", " \n", ""},
      {"missing", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // Clears what the case before left, or "missing" would find the key written for "blank".
    // Removing a file that is not there is no error.
    fs::remove(file());
    if (c.stored) {
      ASSERT_TRUE(platform::WriteFileAtomic(file(), *c.stored).has_value());
    }
    UsageKeyStore store(resolver());
    std::string key = store.getUsageKey();
    if (!c.want.empty()) {
      EXPECT_EQ(key, c.want) << c.name;
      continue;
    }
    EXPECT_TRUE(looksGenerated(key)) << c.name << ": " << key;
    EXPECT_EQ(platform::ReadFile(file()).value(), key + "\n") << c.name;
    EXPECT_TRUE(IsOwnerOnlyFile(file()));
  }
}

TEST_F(UsageKeyTest, KeyStaysForTheRunAndANewRunAfterDeletionGetsANewOne) {
  UsageKeyStore first(resolver());
  std::string key = first.getUsageKey();
  fs::remove(file());
  // Served from memory: the deleted file is neither read nor written again, as the next check
  // shows.
  EXPECT_EQ(first.getUsageKey(), key);
  EXPECT_FALSE(fs::exists(file()));
  UsageKeyStore second(resolver());
  std::string next = second.getUsageKey();
  EXPECT_NE(next, key);
  EXPECT_TRUE(looksGenerated(next));
}

TEST_F(UsageKeyTest, ConcurrentFirstCallsShareOneKeyWrittenOnce) {
  int resolves = 0;
  std::mutex mu;
  UsageKeyStore store([&]() -> Expected<fs::path> {
    // Guards the counter by itself, so that the count would be right even if the store let two
    // callers resolve at once.
    std::lock_guard lock(mu);
    ++resolves;
    return dir_;
  });
  std::vector<std::string> keys(8);
  std::vector<std::thread> threads;
  // `i` is captured by value because the loop goes on changing it. Each thread writes only its own
  // element, and the elements are read after the joins, so the vector needs no lock.
  for (size_t i = 0; i < keys.size(); ++i) threads.emplace_back([&, i] { keys[i] = store.getUsageKey(); });
  for (auto& t : threads) t.join();
  for (const auto& k : keys) EXPECT_EQ(k, keys[0]);
  EXPECT_EQ(platform::ReadFile(file()).value(), keys[0] + "\n");
  EXPECT_EQ(resolves, 2);  // one load and one save, whatever the number of callers
}

TEST_F(UsageKeyTest, WithoutConfigFolderTheKeyLivesInMemoryAndBothFailuresAreLogged) {
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view m) { lines.emplace_back(m); });
  UsageKeyStore store([]() -> Expected<fs::path> { return Fail("home directory not found"); });
  std::string key = store.getUsageKey();
  EXPECT_TRUE(looksGenerated(key));
  EXPECT_EQ(store.getUsageKey(), key);
  // The load fails before the save, hence this order, and the second getUsageKey adds no line
  // because it returns the remembered key.
  EXPECT_EQ(lines, (std::vector<std::string>{"Warning: failed to load usage key: home directory not found",
                                             "Warning: failed to persist usage key: home directory not found"}));
}

TEST_F(UsageKeyTest, AFullDiskOrAFailedSyncKeepsTheKeyForTheRunAndSaysSoOnce) {
  using Fault = platform::FaultyEnv::Fault;
  for (const auto& c : platform::kDiskFaults) {
    // The last store of the previous round may have saved a key, which would be loaded here in
    // place of a new one.
    fs::remove(file());
    std::vector<std::string> lines;
    log::SetSink([&](std::string_view m) { lines.emplace_back(m); });
    platform::FaultyEnv env(dir_);
    env.Fail(c.fault);
    // With an empty resolver the folder comes from env, so the faults apply to the file the test
    // looks at.
    UsageKeyStore store({}, env);
    const std::string key = store.getUsageKey();
    EXPECT_TRUE(looksGenerated(key)) << key;
    EXPECT_EQ(store.getUsageKey(), key);
    // A missing file loads as empty without an error, so only the failed save is logged, and the
    // second call does not try it again.
    ASSERT_EQ(lines.size(), 1u) << c.says;
    EXPECT_TRUE(lines[0].starts_with("Warning: failed to persist usage key: ")) << lines[0];
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(file()));
    // Once the disk takes writes again, the next run keeps its key.
    env.Fail(Fault::kNone);
    UsageKeyStore next({}, env);
    EXPECT_EQ(platform::ReadFile(file()).value(), next.getUsageKey() + "\n");
  }
}

TEST(GenerateUsageKey, IsFreshEachTime) {
  EXPECT_NE(generateUsageKey(), generateUsageKey());
  EXPECT_TRUE(looksGenerated(generateUsageKey()));
}

}  // namespace
}  // namespace quorvane::app
