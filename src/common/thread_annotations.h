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
// std::condition_variable_any waits on them directly.
//
//   mutable SharedMutex mu_;
//   int count_ QV_GUARDED_BY(mu_) = 0;
//   void bumpLocked() QV_REQUIRES(mu_);
//   int Count() const QV_EXCLUDES(mu_) { SharedLock lock(mu_); return count_; }

#include <mutex>
#include <shared_mutex>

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

// std::mutex, seen by the analysis.
class QV_CAPABILITY("mutex") Mutex {
 public:
  void lock() QV_ACQUIRE() { mu_.lock(); }
  void unlock() QV_RELEASE() { mu_.unlock(); }
  bool try_lock() QV_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  std::mutex mu_;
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

}  // namespace quorvane
