#pragma once
// Test support: waiting for something another thread or process makes true. The
// deadline is generous because the machine may be busy; no test depends on how
// fast the condition turns true.

#include <chrono>
#include <thread>

namespace quorvane {

// Polls `condition` every 10 ms until it holds or 30 s have passed; its last answer.
template <class Condition>
bool Eventually(Condition&& condition) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

}  // namespace quorvane
