#include "indexer/folded_names.h"

#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "indexer/text.h"

namespace quorvane::indexer {
namespace {

// Names set in any order, replaced and dropped, against a plain map of what folding gives.
TEST(FoldedNames, KeepsOnlyNamesThatFoldToSomethingElse) {
  const std::string names[] = {"Résumé.pdf", "report.txt", "Straße", "日本語", "ÄÖÜ", "naïve café", "README", "ﬁle"};
  std::mt19937 rng(3);
  FoldedNames folded;
  std::map<std::uint32_t, std::string> want;
  for (int step = 0; step < 3000; ++step) {
    // Appends at first, then any slot.
    const auto slot = static_cast<std::uint32_t>(step < 200 ? step : rng() % 300);
    const std::string& name = names[rng() % std::size(names)];
    folded.Set(slot, name);
    if (FoldText(name) != LowerText(name)) {
      want[slot] = FoldText(name);
    } else {
      want.erase(slot);
    }
    if (step % 100 != 99) continue;
    ASSERT_EQ(folded.Size(), want.size());
    std::map<std::uint32_t, std::string> got;
    folded.ForEach(0, 300, [&](std::uint32_t s, std::string_view f) {
      EXPECT_TRUE(got.empty() || got.rbegin()->first < s);  // in slot order
      got.emplace(s, std::string(f));
      return true;
    });
    ASSERT_EQ(got, want) << "after step " << step;
    for (std::uint32_t s = 0; s < 300; ++s) {
      const auto it = want.find(s);
      ASSERT_EQ(folded.Find(s), it == want.end() ? std::nullopt : std::optional<std::string_view>(it->second));
    }
  }
  // A range and an early stop.
  std::vector<std::uint32_t> some;
  folded.ForEach(100, 200, [&](std::uint32_t s, std::string_view) {
    some.push_back(s);
    return some.size() < 3;
  });
  ASSERT_FALSE(some.empty());
  EXPECT_LE(some.size(), 3u);
  EXPECT_GE(some.front(), 100u);
  EXPECT_EQ(some.front(), want.lower_bound(100)->first);
}

}  // namespace
}  // namespace quorvane::indexer
