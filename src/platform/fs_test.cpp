#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/fs.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-fs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(TempDirTest, AtomicWriteReplacesWholeAndLeavesNoTemp) {
  fs::path target = dir_ / "state.json";
  ASSERT_TRUE(WriteFileAtomic(target, "first version, longer").has_value());
  ASSERT_TRUE(WriteFileAtomic(target, "second", 0600).has_value());
  EXPECT_EQ(ReadFile(target).value(), "second");
  EXPECT_FALSE(fs::exists(dir_ / "state.json.tmp"));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TempDirTest, AtomicWriteIntoMissingFolderFailsAndKeepsNothing) {
  auto st = WriteFileAtomic(dir_ / "missing" / "x", "data");
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Text().find("missing"), std::string::npos);
}

TEST_F(TempDirTest, ReadFileRefusesOversizedFiles) {
  ASSERT_TRUE(WriteFileAtomic(dir_ / "big", std::string(100, 'x')).has_value());
  EXPECT_FALSE(ReadFile(dir_ / "big", 99).has_value());
  EXPECT_EQ(ReadFile(dir_ / "big", 100)->size(), 100u);
  EXPECT_FALSE(ReadFile(dir_ / "absent").has_value());
}

TEST_F(TempDirTest, ConfigDirIsCreatedBelowHome) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  ::setenv("HOME", dir_.c_str(), 1);
  auto dir = ConfigDir();
  if (old) ::setenv("HOME", saved.c_str(), 1); else ::unsetenv("HOME");
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, dir_ / ".local" / "share" / "quorvane");
  EXPECT_TRUE(fs::is_directory(*dir));
}

}  // namespace
}  // namespace quorvane::platform
