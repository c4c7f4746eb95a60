#include "indexer/scan_pool.h"

#include <algorithm>

namespace quorvane::indexer {

ScanPool::ScanPool(unsigned helpers) {
  for (unsigned i = 0; i < helpers; ++i) {
    helpers_.emplace_back([this](std::stop_token stop) { helperLoop(stop); });
  }
}

ScanPool::~ScanPool() {
  for (std::jthread& t : helpers_) t.request_stop();
  wake_.notify_all();
  helpers_.clear();  // joins
}

// The claim that lands past the end stops the loop, so next may exceed count.
size_t ScanPool::drain(Job& job) {
  size_t ran = 0;
  for (size_t i; (i = job.next.fetch_add(1, std::memory_order_relaxed)) < job.count; ++ran) (*job.work)(i);
  return ran;
}

void ScanPool::Run(size_t count, const std::function<void(size_t)>& work) {
  if (helpers_.empty() || count <= 1) {
    for (size_t i = 0; i < count; ++i) work(i);
    return;
  }
  Job job{&work, count};
  {
    MutexLock lock(mu_);
    jobs_.push_back(&job);
  }
  // The caller takes an index itself, so no more helpers than the indexes left are
  // woken: a small scan that woke every core paid for the wake-ups, most of all
  // where waking a thread is dear, as under Wine.
  const size_t wanted = std::min(count - 1, helpers_.size());
  for (size_t i = 0; i < wanted; ++i) wake_.notify_one();
  const size_t ran = drain(job);
  MutexLock lock(mu_);
  if (auto it = std::find(jobs_.begin(), jobs_.end(), &job); it != jobs_.end()) jobs_.erase(it);
  job.finished += ran;
  done_.wait(lock, [&] { return job.finished == job.count && job.helpersInside == 0; });
}

void ScanPool::helperLoop(std::stop_token stop) {
  MutexLock lock(mu_);
  while (wake_.wait(lock, stop, [&]() QV_REQUIRES(mu_) { return !jobs_.empty(); })) {
    Job* job = jobs_.front();
    ++job->helpersInside;
    lock.unlock();
    const size_t ran = drain(*job);
    lock.lock();
    if (auto it = std::find(jobs_.begin(), jobs_.end(), job); it != jobs_.end()) jobs_.erase(it);
    job->finished += ran;
    --job->helpersInside;
    done_.notify_all();
  }
}

}  // namespace quorvane::indexer
