#pragma once
// Time as the sign-in code sees it: the session expiry and the pauses between
// validation attempts read and wait on a Clock, so tests can move time by hand.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>

#include "common/thread_annotations.h"

namespace quorvane::account {

// A signal raised at most once; waiters see it at once.
class OneShot {
 public:
  // True on the first call only.
  bool Raise();
  bool Raised() const;
  // Waits until raised (true) or until `deadline` of the steady clock (false).
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable Mutex mu_;
  mutable std::condition_variable_any cv_;
  bool raised_ QV_GUARDED_BY(mu_) = false;
};

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  virtual void SleepFor(std::chrono::milliseconds d) const = 0;
  // Returns when `done` is raised (true) or this clock reaches `deadline` (false).
  virtual bool WaitUntil(TimePoint deadline, const OneShot& done) const = 0;
};

// The wall clock.
std::shared_ptr<const Clock> SystemClock();

// Unix seconds of a time point.
std::int64_t UnixSeconds(Clock::TimePoint t);

}  // namespace quorvane::account
