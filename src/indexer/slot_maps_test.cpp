/*
 * Checks the two lookup structures through their public calls. The table runs a long random mix of
 * inserts, overwrites and erases beside a std::map, and the two are compared at every step and in
 * a final pass over the surviving keys. The child index gets a short scripted sequence.
 */
#include "indexer/slot_maps.h"

#include <map>
#include <random>

#include <gtest/gtest.h>

namespace quorvane::indexer {
namespace {

// Keys collide on purpose (a tag is key % 61), so probing runs and backward-shift
// deletion get exercised.
TEST(SlotTable, BehavesLikeAMapThroughInsertsOverwritesAndErases) {
  std::mt19937 rng(3);
  // Slot numbers are handed out once and never reused, so each one names a single key for the
  // whole run.
  std::vector<std::uint64_t> keyOfSlot;
  std::map<std::uint64_t, std::uint32_t> truth;
  SlotTable t;
  // This gives 16 buckets, so the table has to grow before it takes a 15th entry.
  t.Reset(4);
  auto tag = [](std::uint64_t key) { return static_cast<std::uint32_t>(key % 61); };
  for (int step = 0; step < 20000; ++step) {
    const std::uint64_t key = rng() % 400;
    auto same = [&](std::uint32_t slot) { return keyOfSlot[slot] == key; };
    if (rng() % 3 != 0) {
      const auto slot = static_cast<std::uint32_t>(keyOfSlot.size());
      keyOfSlot.push_back(key);
      const std::uint32_t replaced = t.InsertOrAssign(tag(key), slot, same);
      auto it = truth.find(key);
      ASSERT_EQ(replaced, it == truth.end() ? kNoSlot : it->second);
      truth[key] = slot;
    } else if (auto it = truth.find(key); it != truth.end()) {
      ASSERT_TRUE(t.Erase(tag(key), it->second));
      truth.erase(it);
    } else {
      ASSERT_EQ(t.Find(tag(key), same), kNoSlot);
    }
    ASSERT_EQ(t.Size(), truth.size());
  }
  for (const auto& [key, slot] : truth) {
    ASSERT_EQ(t.Find(tag(key), [&](std::uint32_t s) { return keyOfSlot[s] == key; }), slot);
  }
}

TEST(ChildIndex, DropsASetWhenItsLastChildLeaves) {
  ChildIndex c;
  c.Add(10, 1);
  c.Add(10, 2);
  c.Add(10, 2);
  EXPECT_EQ(c.Children(10).size(), 2u);
  c.Remove(10, 1);
  c.Remove(10, 2);
  EXPECT_TRUE(c.Children(10).empty());
  EXPECT_EQ(c.Parents(), 0u);

  c.AddUnchecked(7, 3);
  c.AddUnchecked(7, 3);
  c.RemoveDuplicates();
  EXPECT_EQ(c.Children(7).size(), 1u);
}

}  // namespace
}  // namespace quorvane::indexer
