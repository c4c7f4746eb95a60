#pragma once
// The query language: what the user types becomes a SearchQuery of plain words
// (tokens) and filters. Parsing never fails; anything unrecognised is a token.
//
//   .pdf  .j  ext:md        wanted extensions (".j" completes to .json .js ...)
//   -.log  .-log            rejected extension
//   nofolder  onlyfolders   files only / directories only (and their synonyms)
//   in:C:/Users  size:>10mb  mod:week  dir:yes  file:yes  exact:yes
//
// ParseQuery and normalizeString are shared with ranking (smart_search.h).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/path_style.h"
#include "indexer/types.h"

namespace quorvane::indexer {

struct SearchQuery {
  using TimePoint = std::chrono::system_clock::time_point;

  std::vector<std::string> Tokens;       // plain words, lower-cased, in input order
  std::vector<std::string> Extensions;   // wanted name endings, each starting with "."
  std::vector<std::string> ExcludeExts;  // rejected extensions, without their "."
  std::optional<bool> IsDir;             // unset: both kinds
  std::int64_t SizeMin = 0;              // bytes; 0 or less means none
  std::int64_t SizeMax = 0;              // bytes; 0 or less means none
  std::optional<TimePoint> ModAfter;     // records modified before it are rejected
  std::optional<TimePoint> ModBefore;    // records modified after it are rejected
  std::string PathFilter;                // the path must contain it (ignoring case)
  bool ExactMatch = false;
  std::string ExactValue;               // tokens joined by blanks, when ExactMatch
  std::vector<std::string> TokenNorms;  // normalizeString of each token
  std::string CombinedNorm;             // the non-empty TokenNorms concatenated

  // The record passes every filter (tokens are ranking's business).
  bool MatchesFile(const FileInfo& file) const;
  // Any filter is set; ExactMatch alone is not a filter.
  bool HasFilters() const;
};

// The filters of one query, prepared once for testing many records. `Record` is any
// type with isDir(), size(), modTime() (Windows file time), lowerName() and
// lowerPathContains(text); FileInfo records and index slots both qualify.
class FilterSet {
 public:
  explicit FilterSet(const SearchQuery& q);

  template <class Record>
  bool Matches(const Record& r) const;

 private:
  std::optional<bool> isDir_;
  std::int64_t sizeMin_ = 0;
  std::int64_t sizeMax_ = 0;
  // Whole seconds: a record's time is whole seconds, the bounds are exact instants.
  std::optional<std::int64_t> firstSecondAllowed_;
  std::optional<std::int64_t> lastSecondAllowed_;
  std::string lowerPathFilter_;
  std::vector<std::string> extensions_;
  std::vector<std::string> excluded_;  // with their "."
};

template <class Record>
bool FilterSet::Matches(const Record& r) const {
  if (isDir_.has_value() && *isDir_ != r.isDir()) return false;
  if (sizeMin_ > 0 || sizeMax_ > 0) {
    const std::int64_t size = r.size();
    if (sizeMin_ > 0 && size < sizeMin_) return false;
    if (sizeMax_ > 0 && size > sizeMax_) return false;
  }
  if (firstSecondAllowed_ || lastSecondAllowed_) {
    const std::int64_t seconds = UnixFromFileTime(r.modTime());
    if (firstSecondAllowed_ && seconds < *firstSecondAllowed_) return false;
    if (lastSecondAllowed_ && seconds > *lastSecondAllowed_) return false;
  }
  if (!lowerPathFilter_.empty() && !r.lowerPathContains(lowerPathFilter_)) return false;
  if (extensions_.empty() && excluded_.empty()) return true;
  const std::string_view name = r.lowerName();
  auto endsWithAny = [&](const std::vector<std::string>& endings) {
    for (const std::string& e : endings) {
      if (name.ends_with(e)) return true;
    }
    return false;
  };
  if (!extensions_.empty() && !endsWithAny(extensions_)) return false;
  return !endsWithAny(excluded_);
}

// Parses typed text. `style` decides how "in:" text is spelled ("/" becomes "\" for
// Windows paths); `now` anchors the date words, in the local time zone.
SearchQuery ParseQuery(std::string_view input, const PathStyle& style = PathStyle::Windows(),
                       SearchQuery::TimePoint now = std::chrono::system_clock::now());

// Lower-cases s and keeps only "a"-"z", "0"-"9" and ".": My-Report_2024.PDF gives
// myreport2024.pdf.
std::string normalizeString(std::string_view s);
// Appends normalizeString of an already lower-cased text.
void appendNormalizedLower(std::string& out, std::string_view lower);

// The extensions a lower-cased word starting with "." stands for: a completion
// table for short prefixes (".j" → .json .js .java .jpg .jpeg .jsx), otherwise the
// word itself.
std::vector<std::string> expandPartialExtension(std::string_view word);

}  // namespace quorvane::indexer
