#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/fs.h"
#include "platform/volume_source.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

class WindowsWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = TempDir() / win::PathFromText(std::string("qv-walk-") +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "docs" / "deep");
    for (const char* f : {"top.txt", "docs/report ä.pdf", "docs/deep/notes.md"}) {
      ASSERT_TRUE(WriteFileAtomic(root_ / win::PathFromText(f), "x").has_value());
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(WindowsWalkTest, ListsEveryEntryOnceWithParentsThatRebuildThePaths) {
  auto source = OpenVolumeSource(root_);
  ASSERT_TRUE(source.has_value()) << source.error().Text();
  auto entries = (*source)->EnumerateFiles();
  ASSERT_TRUE(entries.has_value()) << entries.error().Text();

  std::map<std::uint64_t, FileEntry> byRef;
  for (const FileEntry& e : *entries) {
    EXPECT_NE(e.FileReferenceNumber, 0u) << e.Name;
    EXPECT_TRUE(byRef.emplace(e.FileReferenceNumber, e).second) << "listed twice: " << e.Name;
  }
  std::vector<std::string> paths;
  for (const auto& [ref, e] : byRef) {
    std::string path = e.Name;
    for (std::uint64_t p = e.ParentReferenceNumber; p != 0; p = byRef.at(p).ParentReferenceNumber) {
      path = byRef.at(p).Name + "\\" + path;
    }
    paths.push_back(path);
  }
  std::ranges::sort(paths);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"docs", "docs\\deep", "docs\\deep\\notes.md", "docs\\report ä.pdf", "top.txt"}));

  // A changed path gives the entry the walk gave it.
  for (const char* f : {"top.txt", "docs/deep/notes.md"}) {
    SCOPED_TRACE(f);
    auto one = (*source)->EntryForPath((*source)->Root() / win::PathFromText(f));
    ASSERT_TRUE(one.has_value()) << one.error().Text();
    EXPECT_EQ(*one, byRef.at(one->FileReferenceNumber));
  }
  EXPECT_FALSE((*source)->EntryForPath(root_ / "gone.txt").has_value());
}

TEST_F(WindowsWalkTest, RefusesRootsThatAreNoFolders) {
  EXPECT_FALSE(OpenVolumeSource(root_ / "missing").has_value());
  EXPECT_FALSE(OpenVolumeSource(root_ / "top.txt").has_value());
}

}  // namespace
}  // namespace quorvane::platform
