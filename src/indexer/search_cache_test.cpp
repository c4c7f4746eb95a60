/*
 * Drives the cache with a clock that moves only when a test changes it, so lifetimes are checked
 * to the second without waiting. The tests cover age, eviction order, key matching and length,
 * generation counting and the independence of copies. Results are observed through Get and Stats.
 */
#include "indexer/search_cache.h"

#include <gtest/gtest.h>

namespace quorvane::indexer {
namespace {

using namespace std::chrono_literals;

// A cache on a clock the test moves by hand.
struct CacheFixture : ::testing::Test {
  std::chrono::steady_clock::time_point now{};
  // The clock reads now through this on each call, so moving now ages entries that are already
  // stored.
  SearchCache cache{100, 30s, [this] { return now; }};

  static std::vector<FileInfo> list(const std::string& name) {
    FileInfo f;
    f.Path = "C:\\" + name;
    f.Name = name;
    return {f};
  }
};

TEST_F(CacheFixture, FreshForExactlyTheLifetime) {
  cache.Put("report", list("a"));
  // An age of 30 s equals the lifetime and still hits; one second more misses.
  now += 30s;
  EXPECT_EQ(cache.Get("report"), list("a"));
  now += 1s;
  EXPECT_FALSE(cache.Get("report"));
  EXPECT_EQ(cache.Stats().Size, 1);  // a stale entry stays until replaced
  cache.Put("report", list("b"));
  EXPECT_EQ(cache.Get("report"), list("b"));
  EXPECT_EQ(cache.Stats().Size, 1);
}

TEST_F(CacheFixture, TheHundredAndFirstQueryEvictsTheLeastRecentlyUsed) {
  for (int i = 0; i < 100; ++i) cache.Put("q" + std::to_string(i), list(std::to_string(i)));
  ASSERT_TRUE(cache.Get("q0"));  // protects q0
  cache.Put("q100", list("100"));
  EXPECT_TRUE(cache.Get("q0"));
  EXPECT_FALSE(cache.Get("q1"));
  EXPECT_TRUE(cache.Get("q100"));
  EXPECT_EQ(cache.Stats().Size, 100);

  // Replacing an entry moves it to the front without growing the cache.
  cache.Put("q2", list("again"));
  // q1 is gone and q2 has just moved to the front, so q3 is now the oldest and makes room.
  cache.Put("q101", list("101"));
  EXPECT_TRUE(cache.Get("q2"));
  EXPECT_FALSE(cache.Get("q3"));
}

TEST_F(CacheFixture, KeysAreTheQueriesExactlyAsTyped) {
  cache.Put("report", list("lower"));
  EXPECT_FALSE(cache.Get("Report"));
  EXPECT_FALSE(cache.Get("report "));
  EXPECT_EQ(cache.Get("report"), list("lower"));
}

TEST_F(CacheFixture, HugeKeysAreNotKept) {
  const std::string longest(SearchCache::kMaxKeyBytes, 'x');
  cache.Put(longest, list("kept"));
  cache.Put(longest + "x", list("dropped"));
  EXPECT_EQ(cache.Get(longest), list("kept"));
  EXPECT_FALSE(cache.Get(longest + "x"));
  EXPECT_EQ(cache.Stats().Size, 1);
}

TEST_F(CacheFixture, InvalidateAndClearBumpTheGeneration) {
  cache.Put("a", list("a"));
  cache.Invalidate();
  EXPECT_FALSE(cache.Get("a"));
  // The generation starts at 1, so this is its first bump; the stale entry still counts towards
  // the size.
  EXPECT_EQ(cache.Stats(), (CacheStats{1, 100, 2, 30s}));
  cache.Put("a", list("a2"));
  EXPECT_EQ(cache.Get("a"), list("a2"));
  cache.Clear();
  EXPECT_EQ(cache.Stats(), (CacheStats{0, 100, 3, 30s}));
  EXPECT_FALSE(cache.Get("a"));
}

TEST_F(CacheFixture, HandsOutCopies) {
  std::vector<FileInfo> stored = list("a");
  cache.Put("a", stored);
  // Changing either the list put in or the list handed out must leave the stored one as it was.
  stored[0].Name = "changed";
  std::vector<FileInfo> got = *cache.Get("a");
  got[0].LaunchCount = 9;
  EXPECT_EQ(cache.Get("a"), list("a"));
}

}  // namespace
}  // namespace quorvane::indexer
