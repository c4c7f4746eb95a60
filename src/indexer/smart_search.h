#pragma once
// Ranking: how well a record's name answers the tokens of a query, plus bonuses
// for executables, short names, shallow paths and recent changes, with shortcut
// files handled apart. The searches themselves are FileIndex::SmartSearch,
// Search and SmartSearchStream (file_index.h); their engine lives in
// smart_search.cpp.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "indexer/path_style.h"
#include "indexer/search_parser.h"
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

// The facts about a record that the bonuses look at.
struct RecordFacts {
  std::string_view lowerExtension;
  size_t nameBytes = 0;
  bool isDir = false;
  std::uint32_t attributes = 0;
  std::int64_t modTime = 0;  // Windows file time
  size_t pathBytes = 0;
  size_t pathSeparators = 0;
  bool inRecentItems = false;  // the lower-cased path holds the style's recent-items marker
};

// The sum of the token grades of a lower-cased name `lower` (normalised: `norm`,
// lower-cased extension: `lowerExtension`), or nullopt when some token does not
// match or the exact-name test fails.
std::optional<double> gradeName(const SearchQuery& q, std::string_view lower, std::string_view norm,
                                std::string_view lowerExtension);
// The total after the executable, shortcut, name-length, depth, recency and
// path-length adjustments; `nowUnix` is the current time in Unix seconds.
double addBonuses(double total, const RecordFacts& r, const PathStyle& style, std::int64_t nowUnix);
// The score of one record: 0 when it is no result.
double calculateScore(const SearchQuery& q, const FileInfo& record, const PathStyle& style, std::int64_t nowUnix);

// Grade parts, on lower-cased text.
double fuzzyMatch(std::string_view name, std::string_view token);
bool matchesWordBoundary(std::string_view name, std::string_view token);
bool matchesAcronym(std::string_view name, std::string_view token);
// The executable weight of a record: 0 for directories and non-executables.
double isPrioritizedExecutable(const FileInfo& record, const PathStyle& style);

}  // namespace quorvane::indexer
