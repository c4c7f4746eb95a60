#pragma once
// Lock contracts the compiler checks: clang's -Wthread-safety reads these
// annotations and reports a guarded field touched without its lock, a `...Locked`
// function called without the lock it requires, or a lock taken twice. Other
// compilers see plain code: the macros expand to nothing.
//
// libstdc++'s mutexes carry no annotations, so the analysis cannot see them. Lock
// through the thin wrappers below instead: Mutex and SharedMutex are the standard
// mutexes marked as capabilities, and MutexLock / SharedLock are their scoped
// guards. Both mutexes meet Lockable (SharedMutex also SharedLockable), so
// std::condition_variable_any waits on them directly; CondVar waits on a MutexLock
// over a Mutex for less (see there).
//
//   mutable SharedMutex mu_;
//   int count_ QV_GUARDED_BY(mu_) = 0;
//   void bumpLocked() QV_REQUIRES(mu_);
//   int Count() const QV_EXCLUDES(mu_) { SharedLock lock(mu_); return count_; }

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>

#if defined(__clang__)
#define QV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QV_THREAD_ANNOTATION(x)
#endif

#define QV_CAPABILITY(name) QV_THREAD_ANNOTATION(capability(name))
#define QV_SCOPED_CAPABILITY QV_THREAD_ANNOTATION(scoped_lockable)
#define QV_GUARDED_BY(mu) QV_THREAD_ANNOTATION(guarded_by(mu))
#define QV_PT_GUARDED_BY(mu) QV_THREAD_ANNOTATION(pt_guarded_by(mu))
#define QV_ACQUIRED_BEFORE(...) QV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define QV_ACQUIRED_AFTER(...) QV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define QV_REQUIRES(...) QV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QV_REQUIRES_SHARED(...) QV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define QV_ACQUIRE(...) QV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QV_ACQUIRE_SHARED(...) QV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define QV_RELEASE(...) QV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QV_RELEASE_SHARED(...) QV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define QV_RELEASE_GENERIC(...) QV_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define QV_TRY_ACQUIRE(...) QV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QV_TRY_ACQUIRE_SHARED(...) QV_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define QV_EXCLUDES(...) QV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QV_ASSERT_CAPABILITY(x) QV_THREAD_ANNOTATION(assert_capability(x))
#define QV_RETURN_CAPABILITY(x) QV_THREAD_ANNOTATION(lock_returned(x))
#define QV_NO_THREAD_SAFETY_ANALYSIS QV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace quorvane {

#if defined(_WIN32)
// The system's slim reader/writer locks and condition variables (sync_windows.cpp):
// each is one pointer-sized word that starts as null and must not move while in use.
namespace sync_windows {
void LockExclusive(void** lock);
void UnlockExclusive(void** lock);
bool TryLockExclusive(void** lock);
// Releases the exclusively held `lock` while it sleeps on `cv` for at most
// `milliseconds` (kForever: no limit), and holds it again on return.
inline constexpr std::uint32_t kForever = 0xFFFFFFFF;
void SleepOn(void** cv, void** lock, std::uint32_t milliseconds);
void WakeOne(void** cv);
void WakeAll(void** cv);
}  // namespace sync_windows
#endif

// std::mutex, seen by the analysis. On Windows a slim reader/writer lock instead:
// std::mutex is winpthreads' there, and only the system's lock lets CondVar use the
// system's condition variable.
class QV_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
#if defined(_WIN32)
  void lock() QV_ACQUIRE() { sync_windows::LockExclusive(&lock_); }
  void unlock() QV_RELEASE() { sync_windows::UnlockExclusive(&lock_); }
  bool try_lock() QV_TRY_ACQUIRE(true) { return sync_windows::TryLockExclusive(&lock_); }

 private:
  friend class MutexLock;
  void* lock_ = nullptr;
#else
  void lock() QV_ACQUIRE() { mu_.lock(); }
  void unlock() QV_RELEASE() { mu_.unlock(); }
  bool try_lock() QV_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  std::mutex mu_;
#endif
};

// std::shared_mutex, seen by the analysis. Use it instead of std::shared_mutex:
// with MinGW, std::shared_mutex is a winpthreads read-write lock set up lazily on
// its first use, and two threads racing to that first use may both get the lock
// exclusively. Locking once here sets it up before any other thread can see it.
class QV_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() {
    mu_.lock();
    mu_.unlock();
  }
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;
  void lock() QV_ACQUIRE() { mu_.lock(); }
  void unlock() QV_RELEASE() { mu_.unlock(); }
  bool try_lock() QV_TRY_ACQUIRE(true) { return mu_.try_lock(); }
  void lock_shared() QV_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() QV_RELEASE_SHARED() { mu_.unlock_shared(); }
  bool try_lock_shared() QV_TRY_ACQUIRE_SHARED(true) { return mu_.try_lock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex or a SharedMutex alone until it ends or unlock() is called.
// Meets BasicLockable, so std::condition_variable_any can wait on it.
class QV_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) QV_ACQUIRE(mu) : mutex_(&mu) { mu.lock(); }
  explicit MutexLock(SharedMutex& mu) QV_ACQUIRE(mu) : shared_(&mu) { mu.lock(); }
  ~MutexLock() QV_RELEASE() {
    if (held_) unlockNow();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() QV_RELEASE() {
    unlockNow();
    held_ = false;
  }
  void lock() QV_ACQUIRE() {
    if (mutex_ != nullptr)
      mutex_->lock();
    else
      shared_->lock();
    held_ = true;
  }

 private:
  void unlockNow() QV_NO_THREAD_SAFETY_ANALYSIS {
    if (mutex_ != nullptr)
      mutex_->unlock();
    else
      shared_->unlock();
  }
#if defined(_WIN32)
  friend class CondVar;
  // The system lock of the Mutex held; a CondVar is never waited on over a
  // SharedMutex, whose lock is not the system's.
  void** native() {
    if (mutex_ == nullptr) std::abort();
    return &mutex_->lock_;
  }
#endif

  Mutex* mutex_ = nullptr;
  SharedMutex* shared_ = nullptr;
  bool held_ = true;
};

// Holds a SharedMutex shared until it ends or unlock() is called.
class QV_SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(SharedMutex& mu) QV_ACQUIRE_SHARED(mu) : mu_(mu) { mu.lock_shared(); }
  ~SharedLock() QV_RELEASE() {
    if (held_) mu_.unlock_shared();
  }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

  void unlock() QV_RELEASE() {
    mu_.unlock_shared();
    held_ = false;
  }
  void lock() QV_ACQUIRE_SHARED() {
    mu_.lock_shared();
    held_ = true;
  }

 private:
  SharedMutex& mu_;
  bool held_ = true;
};

// A condition variable waited on with a MutexLock over a Mutex held, with the members of
// std::condition_variable_any that this code base uses. On Windows it is the
// system's condition variable over the slim reader/writer lock: winpthreads' (which
// std::condition_variable_any uses there) goes through a semaphore per wait, under
// Wine a round trip to the Wine server each, 330 µs a wake against 40 µs. Waiting
// with a stop token: the stop must not be asked for with the lock held.
#if defined(_WIN32)
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void notify_one() noexcept { sync_windows::WakeOne(&cv_); }
  void notify_all() noexcept { sync_windows::WakeAll(&cv_); }

  // The predicates run with the lock `lock` holds, which the analysis cannot tell
  // from a MutexLock passed in; the callers' predicates say what they require.
  void wait(MutexLock& lock) { sync_windows::SleepOn(&cv_, lock.native(), sync_windows::kForever); }
  template <class Predicate>
  void wait(MutexLock& lock, Predicate pred) QV_NO_THREAD_SAFETY_ANALYSIS {
    while (!pred()) wait(lock);
  }
  template <class Clock, class Duration, class Predicate>
  bool wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& until,
                  Predicate pred) QV_NO_THREAD_SAFETY_ANALYSIS {
    while (!pred()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return pred();
      const auto ms = std::min<std::chrono::milliseconds::rep>(left.count(), sync_windows::kForever - 1);
      sync_windows::SleepOn(&cv_, lock.native(), static_cast<std::uint32_t>(ms));
    }
    return true;
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(MutexLock& lock, const std::chrono::duration<Rep, Period>& d, Predicate pred) {
    return wait_until(lock, std::chrono::steady_clock::now() + d, std::move(pred));
  }
  // Until pred() holds (true) or a stop is asked for (pred()).
  template <class Predicate>
  bool wait(MutexLock& lock, std::stop_token stop, Predicate pred) QV_NO_THREAD_SAFETY_ANALYSIS {
    while (!stop.stop_requested()) {
      if (pred()) return true;
      {
        void** native = lock.native();
        const std::thread::id waiter = std::this_thread::get_id();
        // Taking the lock before the wake puts it after the waiter's look at the
        // token: the wake cannot fall between that look and the sleep.
        std::stop_callback wakeOnStop(stop, [this, native, waiter] {
          if (std::this_thread::get_id() == waiter) return;  // asked for as it was set up: seen below
          sync_windows::LockExclusive(native);
          sync_windows::UnlockExclusive(native);
          notify_all();
        });
        if (!stop.stop_requested()) wait(lock);
        // A wake under way may still want the lock; it has to finish before its
        // callback can go.
        lock.unlock();
      }
      lock.lock();
    }
    return pred();
  }

 private:
  void* cv_ = nullptr;
};
#else
using CondVar = std::condition_variable_any;
#endif

}  // namespace quorvane
