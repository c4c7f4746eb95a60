// Ranking: the token grades of a name and the bonuses of a record (ranking.h).
#include "indexer/ranking.h"

#include <algorithm>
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

namespace {

// The grade of token i by the plain tests of the name; 0 when none holds.
double plainGrade(const SearchQuery& q, size_t i, std::string_view lower, std::string_view norm) {
  const std::string& t = q.Tokens[i];
  const std::string tn = i < q.TokenNorms.size() ? q.TokenNorms[i] : normalizeString(t);
  if (q.ExactMatch && lower == t) return 1000;
  if (lower == t) return 100;
  if (norm == tn) return 95;
  if (lower.starts_with(t)) return 50;
  if (norm.starts_with(tn)) return 48;
  if (matchesWordBoundary(lower, t)) return 45;
  if (matchesAcronym(lower, t)) return 40;
  if (FindSubstring(lower, t) != std::string_view::npos) return 20;
  if (FindSubstring(norm, tn) != std::string_view::npos) return 18;
  if (const double f = fuzzyMatch(lower, t); f > 0.7) return f * 10;
  return 0;
}

// The grade of a folded token against the folded name, for a token no plain test matched.
Grades forgivingGrade(const FoldedTokens::Token& t, Forgiveness level, std::string_view folded) {
  if (level == Forgiveness::kNone || t.text.empty()) return {};
  if (folded == t.text) return {99, Forgiveness::kAccents};
  if (folded.starts_with(t.text)) return {49, Forgiveness::kAccents};
  if (matchesWordBoundary(folded, t.text)) return {44, Forgiveness::kAccents};
  if (FindSubstring(folded, t.text) != std::string_view::npos) return {19, Forgiveness::kAccents};
  if (level == Forgiveness::kOneTypo && !t.runes.empty() && matchesWithOneTypo(folded, t.runes)) {
    return {6, Forgiveness::kOneTypo};
  }
  return {};
}

// The exact-name demand: the name, or the name without its extension, is ExactValue.
bool passesExact(const SearchQuery& q, std::string_view lower, std::string_view lowerExtension) {
  if (!q.ExactMatch) return true;
  if (q.ExactValue.empty()) return false;
  return lower == q.ExactValue || lower.substr(0, lower.size() - lowerExtension.size()) == q.ExactValue;
}

// The characters of s; an invalid byte becomes a lone surrogate of its own, which no
// decoded character equals.
void appendRunes(std::u32string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Rune r = DecodeRune(s, i);
    out.push_back(r.Invalid() ? static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(s[i])) : r.code);
    i += r.length;
  }
}

// Whether some prefix of the word w (n characters, w(i) the i-th) is within one edit
// of t. Only the first difference needs looking at: an edit further on would leave
// that difference standing.
template <class At>
bool startsWithinOneEdit(At&& w, size_t n, std::u32string_view t) {
  const size_t m = t.size();
  size_t k = 0;
  while (k < m && k < n && w(k) == t[k]) ++k;
  if (k == m) return true;
  // Whether w[from, from + count) is t[tFrom, tFrom + count).
  auto same = [&](size_t from, size_t tFrom, size_t count) {
    if (from + count > n) return false;
    for (size_t i = 0; i < count; ++i) {
      if (w(from + i) != t[tFrom + i]) return false;
    }
    return true;
  };
  return same(k + 1, k + 1, m - k - 1) ||                                                                    // replaced
         same(k, k + 1, m - k - 1) ||                                                                        // deleted
         same(k + 1, k, m - k) ||                                                                            // inserted
         (k + 1 < m && k + 1 < n && w(k) == t[k + 1] && w(k + 1) == t[k] && same(k + 2, k + 2, m - k - 2));  // swapped
}

}  // namespace

bool matchesWithOneTypo(std::string_view name, std::u32string_view token) {
  if (token.empty()) return false;
  // Most words fail on their first three characters: wherever the first difference
  // lies, each edit leaves some of the token's first three characters in the word's
  // first three places (w0..w2 against t0..t2, taken when all six are ASCII).
  const bool asciiStart = token.size() >= 3 && token[0] < 0x80 && token[1] < 0x80 && token[2] < 0x80;
  auto hopeless = [&](unsigned char w0, unsigned char w1, unsigned char w2) {
    if (!asciiStart || w0 >= 0x80 || w1 >= 0x80 || w2 >= 0x80) return false;
    const char32_t t0 = token[0], t1 = token[1], t2 = token[2];
    if (w0 == t0) return w1 != t1 && w1 != t2 && w2 != t1 && w2 != t2;  // first difference after the first
    return !(w1 == t1 && w2 == t2) && !(w0 == t1 && (w1 == t2 || w1 == t0)) && !(w1 == t0 && w2 == t1);
  };
  std::u32string runes;
  bool found = false;
  forEachWord(name, [&](std::string_view word) {
    // A word shorter than the token less one cannot start with anything one edit away.
    if (word.size() + 1 < token.size() ||
        (word.size() >= 3 && hopeless(static_cast<unsigned char>(word[0]), static_cast<unsigned char>(word[1]),
                                      static_cast<unsigned char>(word[2])))) {
      return true;
    }
    if (!HasNonASCII(word)) {
      found = startsWithinOneEdit([&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(word[i])); },
                                  word.size(), token);
    } else {
      runes.clear();
      appendRunes(runes, word);
      found = startsWithinOneEdit([&](size_t i) { return runes[i]; }, runes.size(), token);
    }
    return !found;
  });
  return found;
}

FoldedTokens::FoldedTokens(const SearchQuery& q) {
  for (const std::string& t : q.Tokens) {
    Token folded{FoldText(t), {}};
    std::u32string runes;
    appendRunes(runes, folded.text);
    if (runes.size() >= kMinTypoChars) folded.runes = std::move(runes);
    tokens.push_back(std::move(folded));
  }
}

std::optional<double> gradeName(const SearchQuery& q, std::string_view lower, std::string_view norm,
                                std::string_view lowerExtension) {
  double total = 0;
  for (size_t i = 0; i < q.Tokens.size(); ++i) {
    const double grade = plainGrade(q, i, lower, norm);
    if (grade <= 0) return std::nullopt;
    total += grade;
  }
  if (!passesExact(q, lower, lowerExtension)) return std::nullopt;
  return total;
}

std::optional<Grades> gradeForgiving(const SearchQuery& q, const FoldedTokens& tokens, Forgiveness level,
                                     std::string_view lower, std::string_view norm, std::string_view folded,
                                     std::string_view lowerExtension) {
  Grades grades;
  for (size_t i = 0; i < q.Tokens.size(); ++i) {
    Grades g{plainGrade(q, i, lower, norm), Forgiveness::kNone};
    if (g.total <= 0) g = forgivingGrade(tokens.tokens[i], level, folded);
    if (g.total <= 0) return std::nullopt;
    grades.total += g.total;
    grades.used = std::max(grades.used, g.used);
  }
  if (!passesExact(q, lower, lowerExtension)) return std::nullopt;
  return grades;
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

double calculateScore(const SearchQuery& q, const FileInfo& record, const PathStyle& style, std::int64_t nowUnix,
                      Forgiveness level) {
  const std::string lower = LowerText(record.Name);
  std::string norm;
  appendNormalizedLower(norm, lower);
  const std::string_view ext = style.Extension(lower);
  std::optional<double> total;
  if (level == Forgiveness::kNone) {
    total = gradeName(q, lower, norm, ext);
  } else if (const std::optional<Grades> g =
                 gradeForgiving(q, FoldedTokens(q), level, lower, norm, FoldText(record.Name), ext)) {
    total = g->total;
  }
  if (!total) return 0;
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
