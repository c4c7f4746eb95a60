/*
 * Checks that each index runs exactly once under competing callers and that a pool without helpers
 * stays on the calling thread.
 */
#include "indexer/scan_pool.h"

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace quorvane::indexer
