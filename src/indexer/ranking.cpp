// Ranking: the token grades of a name and the bonuses of a record (ranking.h).
#include "indexer/ranking.h"

#include <string>

#include "common/utf8.h"
#include "indexer/text.h"

namespace quorvane::indexer {
namespace {

// Calls fn(word) for the non-empty words of a name until fn returns false.
template <class Fn>
void forEachWord(std::string_view name, Fn&& fn) {
  size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && IsWordSeparator(name[i])) ++i;
    const size_t start = i;
    while (i < name.size() && !IsWordSeparator(name[i])) ++i;
    // The word is empty only when the name ends in separators; fn is not called for it, so callers
    // may read word[0].
    if (i > start && !fn(name.substr(start, i - start))) return;
  }
}

}  // namespace

// Walks the token through the name in order, each match starting after the last. The result comes
// down to matches divided by the name's length: "nots" in "notes" gives 4/5 = 0.8. An empty token
// scores 0 unless the name is empty too.
double fuzzyMatch(std::string_view name, std::string_view token) {
  if (name == token) return 1.0;
  if (name.size() < token.size()) return 0;
  size_t cursor = 0;
  size_t matches = 0;
  for (size_t i = 0; i < token.size() && cursor < name.size();) {
    const Rune r = DecodeRune(token, i);
    i += r.length;
    while (cursor < name.size() && static_cast<unsigned char>(name[cursor]) != r.code) ++cursor;
    // A character not found uses up the name, so the rest of the token cannot match: "nxtes" in
    // "notes" stops at 1/5.
    if (cursor == name.size()) break;
    ++matches;
    ++cursor;
  }
  if (matches == 0) return 0;
  const double t = static_cast<double>(token.size());
  const double n = static_cast<double>(name.size());
  return (static_cast<double>(matches) / t) * (1 - (n - t) / n);
}

bool matchesWordBoundary(std::string_view name, std::string_view token) {
  bool found = false;
  forEachWord(name, [&](std::string_view word) {
    // Returning !found ends the walk at the first hit, so a later word cannot overwrite it. A
    // token that contains a word separator never matches, since words hold none.
    found = word.starts_with(token);
    return !found;
  });
  return found;
}

bool matchesAcronym(std::string_view name, std::string_view token) {
  // A single letter is no acronym; this also makes token[0] below valid.
  if (token.size() < 2) return false;
  // Most names fail on the first letter; look at it before splitting words.
  size_t first = 0;
  while (first < name.size() && IsWordSeparator(name[first])) ++first;
  if (first == name.size()) return false;
  char letter[2];
  AcronymLetter(static_cast<unsigned char>(name[first]), letter);
  if (letter[0] != token[0]) return false;
  // Compares the acronym with the token letter by letter while counting words: it
  // must start with the token, and there must be at least as many words as the
  // token has bytes.
  size_t matched = 0;  // token bytes equal to the acronym so far
  size_t words = 0;
  bool prefix = true;
  forEachWord(name, [&](std::string_view word) {
    ++words;
    if (prefix && matched < token.size()) {
      char letter[2];
      const size_t n = AcronymLetter(static_cast<unsigned char>(word[0]), letter);
      for (size_t i = 0; i < n && matched < token.size(); ++i) {
        // matched advances even on a mismatch; prefix is what then makes the result false.
        if (letter[i] != token[matched++]) prefix = false;
      }
    }
    // Goes on only while the answer is open. With the words annual, sales and report, "asr" needs
    // all three, while "as" is settled after two.
    return prefix && (matched < token.size() || words < token.size());
  });
  return prefix && matched == token.size() && words >= token.size();
}

double isPrioritizedExecutable(const FileInfo& record, const PathStyle& style) {
  if (record.IsDir) return 0;
  return style.ExecutableWeight(LowerText(style.Extension(record.Name)), record.Attributes);
}

std::optional<double> gradeName(const SearchQuery& q, std::string_view lower, std::string_view norm,
                                std::string_view lowerExtension) {
  double total = 0;
  for (size_t i = 0; i < q.Tokens.size(); ++i) {
    const std::string& t = q.Tokens[i];
    // Norms prepared with the query are used where present; otherwise the token is normalised
    // here, for each name graded.
    const std::string tn = i < q.TokenNorms.size() ? q.TokenNorms[i] : normalizeString(t);
    double grade = 0;
    // The tests run from strongest to weakest and the first hit decides, so their order must
    // follow the grades. Tokens are compared as they stand and have to be lower-cased already.
    if (q.ExactMatch && lower == t) {
      grade = 1000;
    } else if (lower == t) {
      grade = 100;
    } else if (norm == tn) {
      grade = 95;
    } else if (lower.starts_with(t)) {
      grade = 50;
    } else if (norm.starts_with(tn)) {
      grade = 48;
    } else if (matchesWordBoundary(lower, t)) {
      grade = 45;
    } else if (matchesAcronym(lower, t)) {
      grade = 40;
    } else if (FindSubstring(lower, t) != std::string_view::npos) {
      grade = 20;
    } else if (FindSubstring(norm, tn) != std::string_view::npos) {
      grade = 18;
    } else if (const double f = fuzzyMatch(lower, t); f > 0.7) {
      // Gives more than 7 and at most 10, so a fuzzy hit stays below a substring hit.
      grade = f * 10;
    }
    // Every token has to match; one miss drops the record, whatever the others earned.
    if (grade <= 0) return std::nullopt;
    total += grade;
  }
  if (q.ExactMatch) {
    if (q.ExactValue.empty()) return std::nullopt;
    // The name may match with or without its extension: "notes.txt" answers both "notes.txt" and
    // "notes". lowerExtension must be the tail of lower for this cut to be right.
    if (lower != q.ExactValue && lower.substr(0, lower.size() - lowerExtension.size()) != q.ExactValue) {
      return std::nullopt;
    }
  }
  return total;
}

double addBonuses(double total, const RecordFacts& r, const PathStyle& style, std::int64_t nowUnix) {
  if (!r.isDir) {
    if (const double weight = style.ExecutableWeight(r.lowerExtension, r.attributes); weight > 0) total += weight * 200;
  }
  if (r.lowerExtension == style.ShortcutExtension()) {
    // A total of 100 becomes 119, or 44.5 in the recent-items folder. This runs before the bonuses
    // below, so they are added unscaled, on top of the floor of 5.
    total = (total + 40) * 0.85;
    if (r.inRecentItems) total = total * 0.5 - 15;
    if (total < 5) total = 5;
  }
  if (r.nameBytes < 20) total += 5;
  // Shallow paths gain more: two separators add 3, and five or more add nothing.
  if (r.pathSeparators < 5) total += 5 - static_cast<double>(r.pathSeparators);
  if (r.modTime > 0) {
    const std::int64_t age = nowUnix - UnixFromFileTime(r.modTime);
    // The steps are one day, 7 days and 30 days in seconds. A time in the future gives a negative
    // age and counts as the newest step.
    if (age < 86400) {
      total += 10;
    } else if (age < 604800) {
      total += 5;
    } else if (age < 2592000) {
      total += 2;
    }
  }
  if (r.pathBytes > 100) total -= 2;
  return total;
}

double calculateScore(const SearchQuery& q, const FileInfo& record, const PathStyle& style, std::int64_t nowUnix) {
  const std::string lower = LowerText(record.Name);
  std::string norm;
  appendNormalizedLower(norm, lower);
  // A view into lower, which facts also carries on to addBonuses, so lower must stay unchanged
  // until the end.
  const std::string_view ext = style.Extension(lower);
  const std::optional<double> total = gradeName(q, lower, norm, ext);
  if (!total) return 0;
  // The path is lower-cased and searched only for shortcuts, because addBonuses reads
  // inRecentItems for nothing else.
  RecordFacts facts{
      ext,
      record.Name.size(),
      record.IsDir,
      record.Attributes,
      record.ModTime,
      record.Path.size(),
      style.CountSeparators(record.Path),
      ext == style.ShortcutExtension() && LowerText(record.Path).find(style.RecentItemsMarker()) != std::string::npos};
  return addBonuses(*total, facts, style, nowUnix);
}

}  // namespace quorvane::indexer
