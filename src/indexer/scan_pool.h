#pragma once
// Helper threads that split one scan over the index between all cores. The calling
// thread always works too, so a scan finishes even when every helper is busy with
// another caller's scan.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"

namespace quorvane::indexer {

class ScanPool {
 public:
  // `helpers` threads besides the callers; 0 runs everything on the caller.
  explicit ScanPool(unsigned helpers);
  ~ScanPool();
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;

  // Calls work(i) once for every i in [0, count), indexes claimed in increasing
  // order by the caller and idle helpers; returns when every call has returned.
  void Run(size_t count, const std::function<void(size_t)>& work);
  unsigned Threads() const { return static_cast<unsigned>(helpers_.size()) + 1; }

 private:
  struct Job {
    const std::function<void(size_t)>* work;
    size_t count;
    std::atomic<size_t> next{0};
    // Guarded by the pool's mu_, which the analysis cannot name from here.
    size_t finished = 0;
    int helpersInside = 0;
  };
  static size_t drain(Job& job);
  void helperLoop(std::stop_token stop);

  Mutex mu_;
  CondVar wake_;
  CondVar done_;
  std::deque<Job*> jobs_ QV_GUARDED_BY(mu_);  // jobs with indexes left to claim
  std::vector<std::jthread> helpers_;
};

}  // namespace quorvane::indexer
