#pragma once
// Ranking: how well a record's name answers the tokens of a query, plus bonuses
// for executables, short names, shallow paths and recent changes, with shortcut
// files handled apart. The search that applies it is FileIndex::SmartSearch
// (file_index.h, smart_search.cpp).

#include <cstdint>
#include <optional>
#include <string_view>

#include "indexer/path_style.h"
#include "indexer/search_parser.h"
#include "indexer/types.h"

namespace quorvane::indexer {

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
