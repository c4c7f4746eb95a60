// common/thread_annotations.h's Mutex and CondVar on Windows: the
// system's slim reader/writer locks and condition variables, whose words the
// header keeps as void* so that it includes no system header.
#include <windows.h>

#include "common/thread_annotations.h"

namespace quorvane::sync_windows {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

PSRWLOCK srw(void** lock) { return reinterpret_cast<PSRWLOCK>(lock); }
PCONDITION_VARIABLE condition(void** cv) { return reinterpret_cast<PCONDITION_VARIABLE>(cv); }

}  // namespace

void LockExclusive(void** lock) { AcquireSRWLockExclusive(srw(lock)); }
void UnlockExclusive(void** lock) { ReleaseSRWLockExclusive(srw(lock)); }
bool TryLockExclusive(void** lock) { return TryAcquireSRWLockExclusive(srw(lock)) != 0; }

// A timeout and a spurious wake look alike to the callers, which check their
// condition either way.
void SleepOn(void** cv, void** lock, std::uint32_t milliseconds) {
  (void)SleepConditionVariableSRW(condition(cv), srw(lock), milliseconds == kForever ? INFINITE : milliseconds, 0);
}
void WakeOne(void** cv) { WakeConditionVariable(condition(cv)); }
void WakeAll(void** cv) { WakeAllConditionVariable(condition(cv)); }

}  // namespace quorvane::sync_windows
