// The live index kept current by the kernel's own change reports, fanotify and inotify.
#include "indexer/usn_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "common/eventually.h"
#include "common/log.h"
#include "common/path_text.h"
#include "indexer/live_test_index.h"

namespace quorvane::indexer {
namespace {

namespace fs = std::filesystem;
using platform::ChangeMechanism;
using testing::LiveIndex;
using testing::referenceOf;
using testing::touch;

// Runs every test once per change mechanism, on a LiveIndex that is already being watched when the
// test body starts. The index begins with six records: docs, docs/2024 with its q1.txt and q2.txt,
// docs/notes.md, and other.
class USNWatcherTest : public ::testing::TestWithParam<ChangeMechanism> {
 protected:
  void SetUp() override {
    log::SetSink([](std::string_view) {});
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name of a parameterised test holds a slash: "EntryMovedAcrossFolders/Inotify" becomes
    // "EntryMovedAcrossFolders_Inotify".
    std::replace(name.begin(), name.end(), '/', '_');
    live_ = std::make_unique<LiveIndex>(name);
    Status started = live_->watch(GetParam());
    // A fatal failure here keeps googletest from running the test body; TearDown still runs.
    ASSERT_TRUE(started.has_value()) << started.error().Text();
  }
  void TearDown() override {
    // The index goes first, so that whatever is logged while it shuts down still meets the silent
    // sink.
    live_.reset();
    log::SetSink(nullptr);
  }
  std::unique_ptr<LiveIndex> live_;
};

TEST_P(USNWatcherTest, NewNestedFoldersGoInFromTheRootSideAndTheRootIsNoRecord) {
  LiveIndex& l = *live_;
  const fs::path deep = l.root() / "Work" / "New" / "Deep";
  fs::create_directories(deep);
  touch(deep / "a.txt");
  touch(l.root() / "top.txt");
  ASSERT_TRUE(Eventually([&] { return l.has(deep / "a.txt") && l.has(l.root() / "top.txt"); }));
  // Work, New, Deep, a.txt and top.txt join the six starting records; a record for the root would
  // make it 12.
  EXPECT_EQ(l.index().GetFileCount(), 6 + 5);
  EXPECT_EQ(l.ref(l.root() / "Work"), referenceOf(l.root(), l.root() / "Work"));
  EXPECT_EQ(l.ref(deep), referenceOf(l.root(), deep));
  const std::vector<FileInfo> found = l.index().SmartSearch("a.txt");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Path, PathToUtf8(deep / "a.txt"));
  EXPECT_EQ(found[0].ParentReference, referenceOf(l.root(), deep));
  EXPECT_FALSE(l.has(l.root()));
  // Stopped first, so that no late change can fall between the two calls compared below.
  l.stop();
  EXPECT_EQ(l.rows(), l.liveRefs());
}

TEST_P(USNWatcherTest, RenamedFolderRewritesEveryDescendant) {
  LiveIndex& l = *live_;
  // Both references are read before the rename, because the old paths lead to no record
  // afterwards.
  const std::uint64_t q1 = *l.ref(l.root() / "docs" / "2024" / "q1.txt");
  const std::uint64_t docs = *l.ref(l.root() / "docs");
  fs::rename(l.root() / "docs", l.root() / "papers");
  ASSERT_TRUE(Eventually([&] { return l.has(l.root() / "papers" / "2024" / "q1.txt"); }));
  EXPECT_EQ(l.ref(l.root() / "papers" / "2024" / "q1.txt"), q1);
  EXPECT_EQ(l.ref(l.root() / "papers"), docs);
  // The kernel reports the rename of the folder alone, not of what lies in it, so these paths are
  // right only if the new prefix was carried down to every descendant.
  EXPECT_TRUE(l.has(l.root() / "papers" / "2024" / "q2.txt"));
  EXPECT_TRUE(l.has(l.root() / "papers" / "notes.md"));
  for (const char* gone : {"docs", "docs/2024", "docs/2024/q1.txt", "docs/notes.md"}) {
    EXPECT_FALSE(l.has(l.root() / gone)) << gone;
  }
  EXPECT_EQ(l.index().GetFileCount(), 6);
  EXPECT_EQ(l.searchPaths("q1"), std::vector<std::string>{PathToUtf8(l.root() / "papers" / "2024" / "q1.txt")});

  // Only the letter case changes: on this volume that is another name.
  fs::rename(l.root() / "papers" / "notes.md", l.root() / "papers" / "NOTES.md");
  ASSERT_TRUE(Eventually([&] { return l.has(l.root() / "papers" / "NOTES.md"); }));
  EXPECT_FALSE(l.has(l.root() / "papers" / "notes.md"));
  EXPECT_EQ(l.index().GetFileCount(), 6);
}

TEST_P(USNWatcherTest, EntryMovedAcrossFolders) {
  LiveIndex& l = *live_;
  const std::uint64_t notes = *l.ref(l.root() / "docs" / "notes.md");
  fs::rename(l.root() / "docs" / "notes.md", l.root() / "other" / "notes.md");
  ASSERT_TRUE(Eventually([&] { return l.has(l.root() / "other" / "notes.md"); }));
  EXPECT_EQ(l.ref(l.root() / "other" / "notes.md"), notes);
  EXPECT_FALSE(l.has(l.root() / "docs" / "notes.md"));
  const std::vector<FileInfo> found = l.index().SmartSearch("notes.md");
  // A single hit shows that the entry was moved and not added a second time beside its old self.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].ParentReference, referenceOf(l.root(), l.root() / "other"));
  EXPECT_EQ(l.index().GetFileCount(), 6);
}

TEST_P(USNWatcherTest, DeletedSubtreeLeavesIndexAndDatabaseAndStaysGoneAfterARestart) {
  LiveIndex& l = *live_;
  // Collected while the paths still resolve; after the deletion only the numbers can show that no
  // row was left behind.
  const std::set<std::uint64_t> subtree = {
      *l.ref(l.root() / "docs"), *l.ref(l.root() / "docs" / "2024"), *l.ref(l.root() / "docs" / "2024" / "q1.txt"),
      *l.ref(l.root() / "docs" / "2024" / "q2.txt"), *l.ref(l.root() / "docs" / "notes.md")};
  fs::remove_all(l.root() / "docs");
  // Five of the six records go, which leaves other.
  ASSERT_TRUE(Eventually([&] { return l.index().GetFileCount() == 1; }));
  EXPECT_TRUE(l.searchPaths("q1").empty());
  l.stop();
  EXPECT_EQ(l.rows(), l.liveRefs());
  for (std::uint64_t ref : l.rows()) EXPECT_FALSE(subtree.contains(ref));

  // No watcher is started after the reopening, so the checks below see what was saved, without a
  // catch-up to correct it.
  l.close();
  l.open();
  EXPECT_EQ(l.index().GetFileCount(), 1);
  EXPECT_TRUE(l.searchPaths("q1").empty());
  EXPECT_TRUE(l.searchPaths("notes").empty());
  EXPECT_TRUE(l.has(l.root() / "other"));
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, USNWatcherTest,
                         ::testing::Values(ChangeMechanism::kFanotify, ChangeMechanism::kInotify),
                         [](const auto& info) {
                           // Googletest accepts only letters, digits and underscores in these
                           // names, and they must differ from each other.
                           return std::string(info.param == ChangeMechanism::kFanotify ? "Fanotify" : "Inotify");
                         });

}  // namespace
}  // namespace quorvane::indexer
