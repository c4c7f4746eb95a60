#pragma once
// Ranking: how well a record's name answers the tokens of a query, plus bonuses
// for executables, short names, shallow paths and recent changes, with shortcut
// files handled apart. The search that applies it is FileIndex::SmartSearch
// (file_index.h, smart_search.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A search forgives only when nothing answers without forgiving, and then a token
// that no plain test matches gets a grade below every plain one:
//  - kAccents: its folded form (FoldText) against the folded name: equal 99,
//    starts with 49, a word starts with 44, contains 19;
//  - kOneTypo: besides, for a folded token of kMinTypoChars characters or more, a
//    word of the folded name that starts with a string one edit away: 6.
// Shorter tokens get no typo grade: one edit of four letters matches too much.
inline constexpr size_t kMinTypoChars = 5;

// The query's tokens folded, for the forgiving grades.
struct FoldedTokens {
  explicit FoldedTokens(const SearchQuery& q);
  struct Token {
    std::string text;      // FoldText of the token
    std::u32string runes;  // its characters, when the typo test applies to it; else empty
  };
  std::vector<Token> tokens;
};

// The sum of the token grades and the most forgiving test a token needed.
struct Grades {
  double total = 0;
  Forgiveness used = Forgiveness::kNone;
};
// gradeName forgiving up to `level`; `folded` is the folded name (the lower-cased
// name when folding changes nothing).
std::optional<Grades> gradeForgiving(const SearchQuery& q, const FoldedTokens& tokens, Forgiveness level,
                                     std::string_view lower, std::string_view norm, std::string_view folded,
                                     std::string_view lowerExtension);

// The total after the executable, shortcut, name-length, depth, recency and
// path-length adjustments; `nowUnix` is the current time in Unix seconds.
double addBonuses(double total, const RecordFacts& r, const PathStyle& style, std::int64_t nowUnix);
// The score of one record, forgiving up to `level`: 0 when it is no result.
double calculateScore(const SearchQuery& q, const FileInfo& record, const PathStyle& style, std::int64_t nowUnix,
                      Forgiveness level = Forgiveness::kNone);

// Grade parts, on lower-cased text.
double fuzzyMatch(std::string_view name, std::string_view token);
bool matchesWordBoundary(std::string_view name, std::string_view token);
bool matchesAcronym(std::string_view name, std::string_view token);
// Whether a word of the name starts with a string within one edit of the token: one
// character replaced, inserted or deleted, or two neighbours swapped (characters,
// not bytes). The words are those of matchesWordBoundary.
bool matchesWithOneTypo(std::string_view name, std::u32string_view token);
// The executable weight of a record: 0 for directories and non-executables.
double isPrioritizedExecutable(const FileInfo& record, const PathStyle& style);

}  // namespace quorvane::indexer
