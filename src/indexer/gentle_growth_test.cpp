#include "indexer/gentle_growth.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorvane::indexer {
namespace {

// A store trimmed to a million entries takes an eighth more room for the next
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
  EXPECT_LE(store.capacity(), kLoaded + kLoaded / 8 + 64);

  int reallocations = 0;
  for (std::size_t i = 0; i < kLoaded; ++i) {
    const std::size_t before = store.capacity();
    ReserveGently(store);
    store.push_back({});
    reallocations += store.capacity() != before;
  }
  EXPECT_LT(reallocations, 12);
}

TEST(GentleGrowth, GrowsByAnEighthAfterATrim) {
  checkGrowth<std::vector<std::uint64_t>>();
  checkGrowth<std::vector<std::uint8_t>>();
  checkGrowth<std::vector<bool>>();
}

}  // namespace
}  // namespace quorvane::indexer
