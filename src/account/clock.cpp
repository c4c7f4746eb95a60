/*
 * Lets a thread wait for a deadline or an earlier signal: OneShot guards a flag with a mutex and
 * condition variable, and the system clock turns a wall-time deadline into a steady one to wait on
 * it.
 */
#include "account/clock.h"

#include <thread>

namespace quorvane::account {

bool OneShot::Raise() {
  {
    MutexLock lock(mu_);
    if (raised_) return false;
    raised_ = true;
  }
  // Notified after the lock is released, so a woken waiter does not block on mu_ again.
  cv_.notify_all();
  return true;
}

bool OneShot::Raised() const {
  MutexLock lock(mu_);
  return raised_;
}

bool OneShot::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  MutexLock lock(mu_);
  // The flag is tested before sleeping, so an earlier Raise returns true at once, even past the
  // deadline.
  return cv_.wait_until(lock, deadline, [&]() QV_REQUIRES(mu_) { return raised_; });
}

namespace {

class WallClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
  void SleepFor(std::chrono::milliseconds d) const override { std::this_thread::sleep_for(d); }
  bool WaitUntil(TimePoint deadline, const OneShot& done) const override {
    // Waiting on the steady clock keeps a wall-clock jump from ending the wait early.
    auto left = deadline - std::chrono::system_clock::now();
    return done.WaitUntil(std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(left));
  }
};

}  // namespace

std::shared_ptr<const Clock> SystemClock() {
  static const auto clock = std::make_shared<const WallClock>();
  return clock;
}

std::int64_t UnixSeconds(Clock::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace quorvane::account
