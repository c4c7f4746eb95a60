#include "common/heap.h"

#include <cstddef>
#include <cstdint>

#include "common/log.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__GNUC__) && !defined(_WIN32)
// jemalloc's control entry, present when the program links it (test and sanitizer
// builds keep the C library's allocator, and then this is null).
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) __attribute__((weak));
#endif

namespace quorvane {

namespace {

void releaseFreePages() {
#if defined(__GNUC__) && !defined(_WIN32)
  if (mallctl != nullptr) {
    // 4096 is MALLCTL_ARENAS_ALL: every arena at once.
    (void)mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
#endif
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace

void ReleaseFreeMemory() {
  releaseFreePages();
  // What the program holds once it has given back what it can: the figure the
  // memory benchmark of the running launcher reads beside the system's own.
  if (log::DebugEnabled()) {
    const HeapFigures heap = HeapUsage();
    if (heap.Known)
      log::Printf("[DEBUG] heap after release: {} bytes live, {} bytes resident", heap.Allocated, heap.Resident);
  }
}

HeapFigures HeapUsage() {
  HeapFigures figures;
#if defined(__GNUC__) && !defined(_WIN32)
  if (mallctl == nullptr) return figures;
  // The statistics are a snapshot taken when the epoch advances.
  std::uint64_t epoch = 1;
  size_t epochSize = sizeof(epoch);
  if (mallctl("epoch", &epoch, &epochSize, &epoch, epochSize) != 0) return figures;
  size_t size = sizeof(size_t);
  if (mallctl("stats.allocated", &figures.Allocated, &size, nullptr, 0) != 0) return figures;
  size = sizeof(size_t);
  if (mallctl("stats.resident", &figures.Resident, &size, nullptr, 0) != 0) return figures;
  figures.Known = true;
#endif
  return figures;
}

void IdleRelease::Touch(Clock::time_point now) {
  MutexLock lock(mu_);
  last_ = now;
  pending_ = true;
}

bool IdleRelease::Due(Clock::time_point now) {
  MutexLock lock(mu_);
  if (!pending_ || now - last_ < idleAfter_) return false;
  pending_ = false;
  return true;
}

}  // namespace quorvane
