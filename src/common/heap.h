#pragma once
// Giving the allocator's free pages back to the system.
//
// The program's allocator keeps the pages it frees for reuse instead of returning
// them on a timer (src/heap_settings.cpp). Returned pages have to be faulted in
// again by the next search, and after every pause in typing that cost a search over
// a large index several milliseconds. So the program returns them itself, once
// nothing has asked it for anything for a while.

#include <chrono>
#include <cstddef>

#include "common/thread_annotations.h"

namespace quorvane {

// Returns the free pages of every allocator arena to the system; with the C
// library's allocator, trims its heaps. Safe from any thread. With QUORVANE_DEBUG=1
// it logs what the allocator still holds afterwards ("[DEBUG] heap after release: …").
void ReleaseFreeMemory();

// What the allocator holds, for measuring. Known is false with an allocator that
// does not tell (the C library's); the figures are 0 then.
struct HeapFigures {
  bool Known = false;
  size_t Allocated = 0;  // bytes in live allocations
  size_t Resident = 0;   // bytes of the allocator's pages in memory, its own bookkeeping included
};
HeapFigures HeapUsage();

// When to release: once per spell of activity, as soon as `idleAfter` has passed
// since its last touch. Thread-safe.
class IdleRelease {
 public:
  using Clock = std::chrono::steady_clock;
  explicit IdleRelease(Clock::duration idleAfter) : idleAfter_(idleAfter) {}

  void Touch(Clock::time_point now);
  // True once after each spell of touches, when now is idleAfter past the last one.
  bool Due(Clock::time_point now);

 private:
  const Clock::duration idleAfter_;
  Mutex mu_;
  Clock::time_point last_ QV_GUARDED_BY(mu_);
  bool pending_ QV_GUARDED_BY(mu_) = false;
};

}  // namespace quorvane
