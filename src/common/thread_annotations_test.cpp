#include "common/thread_annotations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

// Threads racing to a new SharedMutex's very first lock still hold it one at a
// time. (A lock set up lazily by its first user let two in together.)
TEST(SharedMutex, ContendedFirstUseIsExclusive) {
  constexpr int kRounds = 200;
  constexpr int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    SharedMutex mu;
    std::atomic<int> ready{0};
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        MutexLock lock(mu);
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::yield();
        inside.fetch_sub(1);
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(overlaps.load(), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace quorvane
