/*
 * Checks the history model through its public methods, with small text captures whose times are
 * plain counters. The cases cover the limit, the refresh of a repeated capture, and a model
 * rebuilt from file text. Most compare the whole visible order, so a misplaced or lost item shows
 * up.
 */
#include "clipboard/history.h"

#include <gtest/gtest.h>

namespace quorvane::clipboard {
namespace {

// The text must not be empty: SnapshotFromContent would return no snapshot, and the result is
// dereferenced unchecked.
Snapshot textSnapshot(std::string text, std::int64_t at, std::string app = "editor") {
  platform::ClipboardContent c;
  c.text = std::move(text);
  c.sourceApp = std::move(app);
  return *SnapshotFromContent(std::move(c), at);
}

// A trailing "*" marks a pinned item, so one comparison covers order and pin state.
std::vector<std::string> texts(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& i : items) out.push_back(i.Text + (i.Pinned ? "*" : ""));
  return out;
}

TEST(History, LimitChangesReportWhetherItemsWereDropped) {
  History h(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.Add(textSnapshot("t" + std::to_string(i), i)).has_value());
  struct Case {
    int limit;
    bool changed, pruned;
    std::vector<std::string> want;
  } cases[] = {
      {3, false, false, {"t2", "t1", "t0"}},
      {0, true, false, {"t2", "t1", "t0"}},  // 0 means the default limit
      {kDefaultMaxHistory, false, false, {"t2", "t1", "t0"}},
      {2, true, true, {"t2", "t1"}},
      {5, true, false, {"t2", "t1"}},
  };
  // The rows build on each other in one model: limit 2 drops t0, and raising it to 5 afterwards
  // does not bring t0 back.
  for (const Case& c : cases) {
    auto change = h.SetMaxHistory(c.limit);
    EXPECT_EQ(change.changed, c.changed) << c.limit;
    EXPECT_EQ(change.pruned, c.pruned) << c.limit;
    EXPECT_EQ(texts(h.All()), c.want) << c.limit;
  }
}

TEST(History, CaptureOfAPinnedItemRefreshesItWhereItIs) {
  History h;
  ASSERT_TRUE(h.Add(textSnapshot("pinned", 1)).has_value());
  std::string id = h.All()[0].ID;
  ASSERT_TRUE(h.Pin(id).has_value());
  ASSERT_TRUE(h.Add(textSnapshot("other", 2)).has_value());
  ASSERT_TRUE(h.Add(textSnapshot("pinned", 3)).has_value());
  auto all = h.All();
  EXPECT_EQ(texts(all), (std::vector<std::string>{"pinned*", "other"}));
  EXPECT_EQ(all[0].ID, id);
  EXPECT_EQ(all[0].CreatedAt, 3);
  // The same text from another application is other content.
  ASSERT_TRUE(h.Add(textSnapshot("pinned", 4, "terminal")).has_value());
  EXPECT_EQ(h.All().size(), 3u);
}

// A loaded model must index what it holds: a capture of loaded content refreshes the
// loaded item instead of adding a twin, and the receiver's limit applies to the load.
TEST(History, ReplaceWithIndexesTheLoadedItemsAndPrunesToTheOwnLimit) {
  History source;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(source.Add(textSnapshot("t" + std::to_string(i), i)).has_value());
  // The file carries no hashes, so the refresh of t1 further down works only if FromLists computes
  // the same hash as a capture does.
  auto lists = DecodeHistoryFile(source.EncodeFile());
  ASSERT_TRUE(lists.has_value());

  History h(3);
  EXPECT_TRUE(h.ReplaceWith(History::FromLists(std::move(*lists))));
  EXPECT_EQ(texts(h.All()), (std::vector<std::string>{"t3", "t2", "t1"}));
  std::string t1 = h.Items("t1")[0].ID;
  ASSERT_TRUE(h.Add(textSnapshot("t1", 9)).has_value());
  EXPECT_EQ(texts(h.All()), (std::vector<std::string>{"t1", "t3", "t2"}));
  // An unchanged id proves that the loaded item was moved up, not replaced by a new one.
  EXPECT_EQ(h.All()[0].ID, t1);
  EXPECT_FALSE(h.GetItem(source.All()[3].ID).has_value());  // t0, pruned
}

}  // namespace
}  // namespace quorvane::clipboard
