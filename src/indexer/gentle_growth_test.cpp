#include "indexer/gentle_growth.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorvane::indexer {
namespace {

// A store trimmed to a million entries takes a thirty-second more room for the next
// entry, not a second million; and a long run of additions still reallocates only
// a logarithmic number of times.
template <class Store>
void checkGrowth() {
  constexpr std::size_t kLoaded = 1'000'000;
  Store store(kLoaded);
  store.shrink_to_fit();
  ReserveGently(store);
  store.push_back({});
  EXPECT_GE(store.capacity(), kLoaded + 1);
  EXPECT_LE(store.capacity(), kLoaded + kLoaded / kGentleGrowthDivisor + 64);

  int reallocations = 0;
  for (std::size_t i = 0; i < kLoaded; ++i) {
    const std::size_t before = store.capacity();
    ReserveGently(store);
    store.push_back({});
    reallocations += store.capacity() != before;
  }
  // A doubling at 1 + 1/32 per step takes about 23 steps.
  EXPECT_LT(reallocations, 26);
}

TEST(GentleGrowth, GrowsByAThirtySecondAfterATrim) {
  checkGrowth<std::vector<std::uint64_t>>();
  checkGrowth<std::vector<std::uint8_t>>();
  checkGrowth<std::vector<bool>>();
}

}  // namespace
}  // namespace quorvane::indexer
