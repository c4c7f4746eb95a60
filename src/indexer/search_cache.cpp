#include "indexer/search_cache.h"

#include <mutex>

namespace quorvane::indexer {

SearchCache::SearchCache(std::int64_t maxEntries, std::chrono::nanoseconds ttl, Clock clock)
    : maxEntries_(maxEntries), ttl_(ttl), clock_(std::move(clock)) {
  cache_.reserve(static_cast<size_t>(maxEntries_));
}

bool SearchCache::freshLocked(const Entry& e) const {
  return e.generation == generation_ && clock_() - e.timestamp <= ttl_;
}

std::optional<std::vector<FileInfo>> SearchCache::Get(std::string_view query) {
  std::shared_ptr<Entry> found;
  std::vector<FileInfo> results;
  {
    SharedLock lock(mu_);
    auto it = cache_.find(query);
    if (it == cache_.end() || !freshLocked(**it->second)) return std::nullopt;
    found = *it->second;
    results = found->results;
  }
  MutexLock lock(mu_);
  // The entry may have been evicted since the read lock was released; only the very
  // entry found above moves.
  auto it = cache_.find(query);
  if (it != cache_.end() && *it->second == found && it->second != lru_.begin()) {
    lru_.splice(lru_.begin(), lru_, it->second);
  }
  return results;
}

void SearchCache::Put(std::string_view query, const std::vector<FileInfo>& results) {
  if (query.size() > kMaxKeyBytes) return;
  MutexLock lock(mu_);
  if (auto it = cache_.find(query); it != cache_.end()) {
    Entry& e = **it->second;
    e.results = results;
    e.generation = generation_;
    e.timestamp = clock_();
    lru_.splice(lru_.begin(), lru_, it->second);
    return;
  }
  if (maxEntries_ > 0 && static_cast<std::int64_t>(lru_.size()) >= maxEntries_) {
    cache_.erase(lru_.back()->query);
    lru_.pop_back();
  }
  lru_.push_front(std::make_shared<Entry>(Entry{std::string(query), results, generation_, clock_()}));
  cache_.emplace(lru_.front()->query, lru_.begin());
}

void SearchCache::Invalidate() {
  MutexLock lock(mu_);
  ++generation_;
}

void SearchCache::Clear() {
  MutexLock lock(mu_);
  cache_ = {};
  cache_.reserve(static_cast<size_t>(maxEntries_));
  lru_.clear();
  ++generation_;
}

CacheStats SearchCache::Stats() const {
  SharedLock lock(mu_);
  return CacheStats{static_cast<std::int64_t>(lru_.size()), maxEntries_, generation_, ttl_};
}

std::size_t SearchCache::MemoryBytes() const {
  // A string's own block only counts once it has left the small-string buffer.
  const auto heap = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
  SharedLock lock(mu_);
  std::size_t total = cache_.bucket_count() * sizeof(void*);
  for (const std::shared_ptr<Entry>& e : lru_) {
    total += sizeof(Entry) + 3 * sizeof(void*) + heap(e->query) + e->results.capacity() * sizeof(FileInfo);
    for (const FileInfo& f : e->results) {
      total += heap(f.Path) + heap(f.Name) + heap(f.IconPath) + heap(f.IconData);
    }
  }
  return total;
}

}  // namespace quorvane::indexer
