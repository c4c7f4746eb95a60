// The standard library's synchronisation as this build gets it. Every stop
// callback (a wait on a stop token, a stopped watcher or hotkey thread) ends with
// a semaphore handshake between the thread that asked for the stop and the one
// that was waiting, so a semaphore that can miss a release leaves both stuck.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <semaphore>
#include <thread>

#include "common/eventually.h"

namespace quorvane {
namespace {

// Two threads hand a turn back and forth, each blocking until the other's
// release, so nearly every acquire waits. A release that slips past a waiter
// about to block stalls the exchange for good; the exchange runs on threads of
// its own so that such a stall fails the test instead of hanging the run.
TEST(Semaphore, AlternatingReleasesAlwaysReachTheWaiter) {
  constexpr int kTurns = 2000;
  struct Exchange {
    std::binary_semaphore ping{0};
    std::binary_semaphore pong{0};
    std::atomic<int> turns{0};
  };
  auto exchange = std::make_shared<Exchange>();
  std::thread([exchange] {
    for (int i = 0; i < kTurns; ++i) {
      exchange->ping.acquire();
      exchange->pong.release();
    }
  }).detach();
  std::thread([exchange] {
    for (int i = 0; i < kTurns; ++i) {
      exchange->ping.release();
      exchange->pong.acquire();
      exchange->turns.fetch_add(1);
    }
  }).detach();
  EXPECT_TRUE(Eventually([&] { return exchange->turns.load() == kTurns; }))
      << "stalled after " << exchange->turns.load() << " of " << kTurns << " turns";
}

}  // namespace
}  // namespace quorvane
