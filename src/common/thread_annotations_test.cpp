#include "common/thread_annotations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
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

// Readers share a SharedMutex with each other but never with a writer.
TEST(SharedMutex, ReadersShareAndWritersAreAlone) {
  SharedMutex mu;
  SharedLock reader(mu);
  std::atomic<bool> secondReaderIn{false};
  std::thread([&] {
    SharedLock other(mu);
    secondReaderIn = true;
  }).join();
  EXPECT_TRUE(secondReaderIn);
  EXPECT_FALSE(mu.try_lock());
  reader.unlock();
  if (mu.try_lock()) {
    EXPECT_FALSE(mu.try_lock_shared());
    mu.unlock();
  } else {
    ADD_FAILURE() << "no writer got in once the readers had gone";
  }
}

// What a waiter on a CondVar sees: a notified change, a time limit that passes, and
// a stop asked for before or while it waits, every wake under the lock it holds.
TEST(CondVar, WaitersSeeChangesTimeLimitsAndStops) {
  using namespace std::chrono_literals;
  struct Shared {
    Mutex mu;
    CondVar changed;
    int value QV_GUARDED_BY(mu) = 0;
  };

  {  // a change another thread makes and notifies
    Shared s;
    std::thread setter([&] {
      MutexLock lock(s.mu);
      s.value = 1;
      s.changed.notify_all();
    });
    MutexLock lock(s.mu);
    s.changed.wait(lock, [&]() QV_REQUIRES(s.mu) { return s.value == 1; });
    EXPECT_EQ(s.value, 1);
    lock.unlock();
    setter.join();
  }
  {  // nobody notifies: the limit passes, and the wait says the condition does not hold
    Shared s;
    MutexLock lock(s.mu);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.changed.wait_for(lock, 50ms, [&]() QV_REQUIRES(s.mu) { return s.value == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  }
  {  // a stop asked for before the wait: it answers at once with the condition
    Shared s;
    std::stop_source stop;
    stop.request_stop();
    MutexLock lock(s.mu);
    EXPECT_FALSE(s.changed.wait(lock, stop.get_token(), [&]() QV_REQUIRES(s.mu) { return s.value == 1; }));
  }
  {  // a stop asked for while the waiter sleeps wakes it, many times over, none lost
    for (int round = 0; round < 100; ++round) {
      Shared s;
      std::stop_source stop;
      std::atomic<bool> waiting{false};
      std::thread waiter([&] {
        MutexLock lock(s.mu);
        waiting = true;
        EXPECT_FALSE(s.changed.wait(lock, stop.get_token(), [&]() QV_REQUIRES(s.mu) { return s.value == 1; }));
      });
      while (!waiting) std::this_thread::yield();
      stop.request_stop();
      waiter.join();
    }
  }
  {  // a change ends a wait that also watches a stop
    Shared s;
    std::stop_source stop;
    std::thread setter([&] {
      MutexLock lock(s.mu);
      s.value = 1;
      s.changed.notify_one();
    });
    MutexLock lock(s.mu);
    EXPECT_TRUE(s.changed.wait(lock, stop.get_token(), [&]() QV_REQUIRES(s.mu) { return s.value == 1; }));
    lock.unlock();
    setter.join();
  }
}

}  // namespace
}  // namespace quorvane
