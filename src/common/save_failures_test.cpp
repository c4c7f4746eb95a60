#include "common/save_failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"

namespace quorvane {
namespace {

class SaveFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetSink([this](std::string_view line) { lines_.emplace_back(line); });
    failures_.SetSink([this](const SaveFailure& f) { told_.push_back(f.store + ": " + f.error); });
  }
  void TearDown() override { log::SetSink(nullptr); }

  static Error fileError(int file) {
    return Error::Wrap("failed to save file " + std::to_string(file), Error("database or disk is full"));
  }

  SaveFailures failures_;
  std::vector<std::string> lines_;
  std::vector<std::string> told_;
};

TEST_F(SaveFailuresTest, EachCauseIsToldOnceAndCountedUntilTheStoreSavesAgain) {
  // 300 files failing alike: one cause, however each failure names its file.
  int first = 0;
  for (int file = 0; file < 300; ++file) first += failures_.Failed(kIndexCacheStore, fileError(file)) ? 1 : 0;
  EXPECT_EQ(first, 1);
  EXPECT_EQ(told_, std::vector<std::string>{"index cache: failed to save file 0: database or disk is full"});
  EXPECT_TRUE(lines_.empty()) << "the store logs the first one itself";

  // Another store, or another cause of the same store, is news of its own.
  EXPECT_TRUE(failures_.Report(kClipboardHistoryStore, Fail("no space left on device")));
  EXPECT_FALSE(failures_.Report(kClipboardHistoryStore, Fail("no space left on device")));
  EXPECT_TRUE(failures_.Failed(kIndexCacheStore, Error("database is locked"), 2));
  EXPECT_EQ(told_.size(), 3u);

  EXPECT_TRUE(failures_.Failing(kIndexCacheStore));
  EXPECT_FALSE(failures_.Failing(kLaunchStatsStore));

  // A success ends the store's causes, with their counts; a failure after it is news.
  EXPECT_FALSE(failures_.Report(kClipboardHistoryStore, Status()));
  EXPECT_EQ(lines_, std::vector<std::string>{"The clipboard history saved again after 2 failed saves: no space left on "
                                             "device"});
  EXPECT_FALSE(failures_.Failing(kClipboardHistoryStore));
  EXPECT_TRUE(failures_.Report(kClipboardHistoryStore, Fail("no space left on device")));
  EXPECT_EQ(told_.size(), 4u);

  // The summary tells each count once; a cause that failed once was told already.
  lines_.clear();
  failures_.Summarize();
  failures_.Summarize();
  EXPECT_EQ(lines_, (std::vector<std::string>{"⚠ 2 failed saves of the index cache: database is locked",
                                              "⚠ 300 failed saves of the index cache: database or disk is full"}));
}

}  // namespace
}  // namespace quorvane
