#include "indexer/scan_pool.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "indexer/slot_scan.h"

#include <gtest/gtest.h>

namespace quorvane::indexer {
namespace {

TEST(ScanPool, RunsEveryIndexOnceAlsoForConcurrentCallers) {
  ScanPool pool(3);
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        std::vector<std::atomic<int>> runs(97);
        pool.Run(runs.size(), [&](size_t i) { runs[i].fetch_add(1); });
        // Counts an index that was skipped as well as one that ran twice.
        for (auto& r : runs) failures += r.load() != 1;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(ScanPool, WithoutHelpersRunsOnTheCaller) {
  ScanPool pool(0);
  const auto caller = std::this_thread::get_id();
  int ran = 0;
  // A plain int is enough because no other thread runs the work.
  pool.Run(5, [&](size_t) { ran += std::this_thread::get_id() == caller; });
  EXPECT_EQ(ran, 5);
}

// Ranges scanned on several threads reach accept in slot order, as from one thread,
// and nothing after the item accept refused; large enough for many ranges.
TEST(ScanInOrder, FeedsItemsInSlotOrderAndStopsWhereAcceptRefuses) {
  ScanPool pool(3);
  constexpr std::uint32_t kSlots = 1'000'003;
  auto picked = [](std::uint32_t s) { return s % 7 == 3; };
  const struct {
    const char* name;
    size_t keep;  // accept refuses the item after this many
  } cases[] = {{"every item", std::numeric_limits<size_t>::max()}, {"first of many", 1}, {"across ranges", 30000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> fed;
    scanInOrder<std::uint32_t>(
        pool, kSlots,
        [&](std::uint32_t begin, std::uint32_t end, std::vector<std::uint32_t>& out, auto&&) {
          for (std::uint32_t s = begin; s < end; ++s)
            if (picked(s)) out.push_back(s);
        },
        [&](std::uint32_t s) {
          fed.push_back(s);
          return fed.size() < c.keep;
        });
    std::vector<std::uint32_t> want;
    for (std::uint32_t s = 0; s < kSlots && want.size() < c.keep; ++s)
      if (picked(s)) want.push_back(s);
    EXPECT_EQ(fed, want);
  }
}

}  // namespace
}  // namespace quorvane::indexer
