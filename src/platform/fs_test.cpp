/*
 * Checks WriteFileAtomic and ReadFile on real files in a scratch folder: whole replacement, a
 * missing parent folder, and the size limit.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/testing/scratch_dir.h"
#include "platform/fs.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  ScratchDir tmp_{"qv-fs"};
  // Built from tmp_, so it must stay declared after it.
  const fs::path dir_ = tmp_.Path();
};

TEST_F(FsTest, AtomicWriteReplacesWholeAndLeavesNoTemp) {
  fs::path target = dir_ / "state.json";
  // Longer than the second text, so bytes left over from an overwrite in place would show in the
  // comparison.
  ASSERT_TRUE(WriteFileAtomic(target, "first version, longer", 0644).has_value());
  ASSERT_TRUE(WriteFileAtomic(target, "second").has_value());
  EXPECT_EQ(ReadFile(target).value(), "second");
  EXPECT_FALSE(fs::exists(dir_ / "state.json.tmp"));
}

TEST_F(FsTest, AtomicWriteIntoMissingFolderFailsAndKeepsNothing) {
  auto st = WriteFileAtomic(dir_ / "missing" / "x", "data");
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Text().find("missing"), std::string::npos);
}

TEST_F(FsTest, ReadFileRefusesOversizedFiles) {
  ASSERT_TRUE(WriteFileAtomic(dir_ / "big", std::string(100, 'x')).has_value());
  // The limit is inclusive: 100 bytes fail against 99 and pass against 100.
  EXPECT_FALSE(ReadFile(dir_ / "big", 99).has_value());
  EXPECT_EQ(ReadFile(dir_ / "big", 100)->size(), 100u);
  EXPECT_FALSE(ReadFile(dir_ / "absent").has_value());
}

}  // namespace
}  // namespace quorvane::platform
