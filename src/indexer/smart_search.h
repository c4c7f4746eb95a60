#pragma once
// The searches of an index are FileIndex::SmartSearch, Search and SmartSearchStream
// (file_index.h), run by smart_search.cpp; how they rank is ranking.h.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "indexer/ranking.h"
#include "indexer/types.h"

namespace quorvane::indexer {

struct SearchResult {
  FileInfo File;
  double Score = 0;
};

// What SmartSearchStream sends on: each Send waits until a receiver has taken the
// result, so a receiver must read until the queue is closed. A receiver that gives
// up closes the queue; the sender then stops.
class SearchResultQueue {
 public:
  // False when the queue was closed before the result was taken.
  bool Send(SearchResult result);
  // The next result; nullopt once the queue is closed and empty.
  std::optional<SearchResult> Receive();
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<SearchResult> pending_;  // guarded by mu_
  std::uint64_t sent_ = 0;               // guarded by mu_
  std::uint64_t taken_ = 0;              // guarded by mu_
  bool closed_ = false;                  // guarded by mu_
};

}  // namespace quorvane::indexer
