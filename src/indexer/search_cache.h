#pragma once
// The search result cache: final result lists of the most recent distinct query
// strings, each for a limited time, all droppable at once by a generation bump.
// Keys are the query strings exactly as typed (case and blanks count).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/thread_annotations.h"
#include "indexer/types.h"

namespace quorvane::indexer {

struct CacheStats {
  std::int64_t Size = 0;
  std::int64_t MaxSize = 0;
  std::uint64_t Generation = 0;
  std::chrono::nanoseconds TTL{0};

  bool operator==(const CacheStats&) const = default;
};

class SearchCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::int64_t kDefaultEntries = 100;
  static constexpr std::chrono::seconds kDefaultTTL{30};
  // Longer queries are not kept: a hundred huge keys would hold memory for nothing
  // a person types twice.
  static constexpr std::size_t kMaxKeyBytes = 4096;

  // `clock` tells the time for ages; tests pass their own.
  explicit SearchCache(std::int64_t maxEntries = kDefaultEntries, std::chrono::nanoseconds ttl = kDefaultTTL,
                       Clock clock = std::chrono::steady_clock::now);

  // A copy of the fresh list stored under query; a hit also makes the entry the
  // most recently used. An entry is fresh while its generation is current and its
  // age is at most the lifetime.
  std::optional<std::vector<FileInfo>> Get(std::string_view query);
  // Stores a copy of results under query, replacing an older list (which also resets
  // its age); a new query evicts the least recently used entry when full. A query
  // longer than kMaxKeyBytes is not stored.
  void Put(std::string_view query, const std::vector<FileInfo>& results);
  // Makes every entry stale.
  void Invalidate();
  // Drops every entry (and bumps the generation).
  void Clear();
  CacheStats Stats() const;
  // Bytes held by the stored lists and keys (capacities, not just sizes).
  std::size_t MemoryBytes() const;

 private:
  struct Entry {
    std::string query;
    std::vector<FileInfo> results;
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point timestamp;
  };
  using Lru = std::list<std::shared_ptr<Entry>>;  // most recently used first

  bool freshLocked(const Entry& e) const QV_REQUIRES_SHARED(mu_);

  const std::int64_t maxEntries_;
  const std::chrono::nanoseconds ttl_;
  const Clock clock_;

  mutable SharedMutex mu_;
  std::uint64_t generation_ QV_GUARDED_BY(mu_) = 1;
  Lru lru_ QV_GUARDED_BY(mu_);
  std::unordered_map<std::string_view, Lru::iterator> cache_ QV_GUARDED_BY(mu_);  // keys view Entry::query
};

}  // namespace quorvane::indexer
