#include "indexer/slot_maps.h"

#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

namespace quorvane::indexer {
namespace {

template <class Table>
class SlotTableTest : public ::testing::Test {};
using SlotTables = ::testing::Types<SlotTable, NumberSlotTable>;
TYPED_TEST_SUITE(SlotTableTest, SlotTables);

// Keys collide on purpose (a tag is made of key % 61 and key % 4, and tags that
// differ can share a short mark), so probing runs, candidate checks and
// backward-shift deletion get exercised; the table grows from almost nothing.
TYPED_TEST(SlotTableTest, BehavesLikeAMapThroughInsertsOverwritesAndErases) {
  std::mt19937 rng(3);
  std::vector<std::uint64_t> keyOfSlot;
  std::map<std::uint64_t, std::uint32_t> truth;
  TypeParam t;
  t.Reset(4);
  auto tag = [](std::uint64_t key) { return static_cast<std::uint32_t>(key % 61 + ((key % 4) << 16)); };
  auto tagOf = [&](std::uint32_t slot) { return tag(keyOfSlot[slot]); };
  for (int step = 0; step < 20000; ++step) {
    const std::uint64_t key = rng() % 400;
    auto same = [&](std::uint32_t slot) { return keyOfSlot[slot] == key; };
    if (rng() % 3 != 0) {
      const auto slot = static_cast<std::uint32_t>(keyOfSlot.size());
      keyOfSlot.push_back(key);
      const std::uint32_t replaced = t.InsertOrAssign(tag(key), slot, same, tagOf);
      auto it = truth.find(key);
      ASSERT_EQ(replaced, it == truth.end() ? kNoSlot : it->second);
      truth[key] = slot;
    } else if (auto it = truth.find(key); it != truth.end()) {
      ASSERT_TRUE(t.Erase(tag(key), it->second, tagOf));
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

// The index's use of the children: references gain and lose slots at random, a slot
// being taken out of the lists (Unlist, Detach) before it goes, and children come
// and go by reference. Every parent's children must match a plain map of sets, each
// child once.
TEST(ChildIndex, KeepsEachParentsChildrenWhileSlotsComeAndGo) {
  std::mt19937 rng(5);
  constexpr std::uint64_t kRefs = 30;
  std::vector<std::uint64_t> refOfSlot;
  std::map<std::uint64_t, std::uint32_t> slotOfRef;
  std::map<std::uint64_t, std::set<std::uint64_t>> truth;
  ChildIndex c;
  auto refOf = [&](std::uint32_t slot) { return refOfSlot[slot]; };
  auto node = [&](std::uint64_t ref) {
    auto it = slotOfRef.find(ref);
    return ChildIndex::Node{ref, it == slotOfRef.end() ? kNoSlot : it->second};
  };
  for (int step = 0; step < 20000; ++step) {
    const std::uint64_t a = 1 + rng() % kRefs;
    const std::uint64_t b = 1 + rng() % kRefs;
    switch (rng() % 6) {
      case 0:
        if (!slotOfRef.contains(a)) {
          slotOfRef[a] = static_cast<std::uint32_t>(refOfSlot.size());
          refOfSlot.push_back(a);
        }
        break;
      case 1:
        if (slotOfRef.contains(a)) {
          for (const auto& [parent, children] : truth) {
            if (children.contains(a)) c.Unlist(node(parent), node(a));
          }
          c.Detach(node(a), refOf);
          slotOfRef.erase(a);
        }
        break;
      case 2:
        c.Add(node(a), node(b));
        truth[a].insert(b);
        break;
      case 3:
      case 4:
        c.Remove(node(a), node(b));
        truth[a].erase(b);
        break;
      default:
        if (rng() % 4 == 0) {
          c.Erase(node(a));
          truth.erase(a);
        }
    }
    for (std::uint64_t parent = 1; parent <= kRefs; ++parent) {
      std::multiset<std::uint64_t> seen;
      c.ForEach(node(parent), refOf, [&](std::uint64_t child) { seen.insert(child); });
      const std::set<std::uint64_t>& want = truth[parent];
      ASSERT_EQ(seen, std::multiset<std::uint64_t>(want.begin(), want.end()))
          << "parent " << parent << " step " << step;
    }
  }
}

TEST(ChildIndex, ListsBulkChildrenInSlotOrderAndAddsAfterThem) {
  // Slots 0 and 3 are parents; slot 2 is below 0, slots 1 and 4 below 3; reference
  // 99 has no slot and is a child by reference.
  const std::vector<std::uint64_t> refOfSlot = {10, 11, 12, 13, 14, 15};
  auto refOf = [&](std::uint32_t slot) { return refOfSlot[slot]; };
  ChildIndex c;
  c.LinkAll(std::vector<std::uint32_t>{kNoSlot, 3, 0, kNoSlot, 3, kNoSlot});
  c.AddLooseUnchecked(13, 99);
  c.Add({13, 3}, {15, 5});
  c.Add({13, 3}, {11, 1});  // already there
  auto children = [&](ChildIndex::Node parent) {
    std::vector<std::uint64_t> out;
    c.ForEach(parent, refOf, [&](std::uint64_t child) { out.push_back(child); });
    return out;
  };
  EXPECT_EQ(children({13, 3}), (std::vector<std::uint64_t>{11, 14, 15, 99}));
  EXPECT_EQ(children({10, 0}), (std::vector<std::uint64_t>{12}));
  c.Remove({13, 3}, {14, 4});
  c.Remove({13, 3}, {99, kNoSlot});
  EXPECT_EQ(children({13, 3}), (std::vector<std::uint64_t>{11, 15}));
  c.Erase({13, 3});
  EXPECT_TRUE(children({13, 3}).empty());
  // An erased list's slots are free to be listed again.
  c.Add({10, 0}, {11, 1});
  EXPECT_EQ(children({10, 0}), (std::vector<std::uint64_t>{12, 11}));
}

}  // namespace
}  // namespace quorvane::indexer
