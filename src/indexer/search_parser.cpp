/*
 * Turns a typed query into a SearchQuery and prepares its filters for testing records. ParseQuery
 * splits the input at white space, lower-cases each word and tries it as a keyword, an extension,
 * then a key:value filter; what is left becomes a token. Tokens are also kept in a reduced form of
 * ASCII letters, digits and dots. FilterSet then converts the query's filters once into forms that
 * are cheap to compare, such as whole-second time bounds and a lower-cased path text.
 */
#include "indexer/search_parser.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <span>

#include "common/clib.h"
#include "indexer/text.h"

namespace quorvane::indexer {
namespace {

using TimePoint = SearchQuery::TimePoint;

// Both members are views, so the arrays they refer to must have static storage, as the constants
// below do.
struct Completion {
  std::string_view key;
  std::span<const std::string_view> extensions;
};

template <size_t N>
using Exts = std::array<std::string_view, N>;

// Short extension prefixes and the extensions people most likely mean by them.
constexpr Exts<6> kJ{".json", ".js", ".java", ".jpg", ".jpeg", ".jsx"};
constexpr Exts<3> kJs{".js", ".json", ".jsx"};
constexpr Exts<1> kJav{".java"};
constexpr Exts<1> kJso{".json"};
constexpr Exts<2> kJp{".jpg", ".jpeg"};
constexpr Exts<6> kT{".txt", ".ts", ".tsx", ".toml", ".tar", ".tiff"};
constexpr Exts<2> kTs{".ts", ".tsx"};
constexpr Exts<1> kTx{".txt"};
constexpr Exts<5> kP{".py", ".pdf", ".png", ".php", ".ps1"};
constexpr Exts<1> kPy{".py"};
constexpr Exts<1> kPd{".pdf"};
constexpr Exts<1> kPn{".png"};
constexpr Exts<1> kPh{".php"};
constexpr Exts<3> kPs{".ps1", ".psm1", ".psd"};
constexpr Exts<6> kC{".c", ".cpp", ".cs", ".css", ".csv", ".cmake"};
constexpr Exts<3> kCs{".cs", ".css", ".csv"};
constexpr Exts<1> kCp{".cpp"};
constexpr Exts<4> kH{".h", ".html", ".htm", ".hpp"};
constexpr Exts<2> kHt{".html", ".htm"};
constexpr Exts<4> kR{".rs", ".r", ".rb", ".rmd"};
constexpr Exts<1> kRs{".rs"};
constexpr Exts<1> kRb{".rb"};
constexpr Exts<3> kG{".go", ".gif", ".gradle"};
constexpr Exts<1> kGo{".go"};
constexpr Exts<1> kGi{".gif"};
constexpr Exts<5> kM{".md", ".mp4", ".mp3", ".mov", ".markdown"};
constexpr Exts<2> kMd{".md", ".markdown"};
constexpr Exts<2> kMp{".mp4", ".mp3"};
constexpr Exts<3> kX{".xml", ".xlsx", ".xls"};
constexpr Exts<1> kXm{".xml"};
constexpr Exts<2> kXl{".xlsx", ".xls"};
constexpr Exts<4> kD{".dll", ".doc", ".docx", ".dat"};
constexpr Exts<2> kDo{".doc", ".docx"};
constexpr Exts<2> kZ{".zip", ".7z"};
constexpr Exts<1> kZi{".zip"};
constexpr Exts<2> kE{".exe", ".env"};
constexpr Exts<1> kEx{".exe"};
constexpr Exts<1> kEn{".env"};
constexpr Exts<3> kL{".lua", ".log", ".lock"};
constexpr Exts<1> kLu{".lua"};
constexpr Exts<2> kLo{".log", ".lock"};
constexpr Exts<5> kS{".sh", ".svg", ".sql", ".scss", ".sass"};
constexpr Exts<1> kSh{".sh"};
constexpr Exts<1> kSv{".svg"};
constexpr Exts<1> kSq{".sql"};
constexpr Exts<1> kSc{".scss"};
constexpr Exts<1> kSa{".sass"};
constexpr Exts<2> kY{".yml", ".yaml"};
constexpr Exts<2> kYa{".yaml", ".yml"};

// Keys are matched whole, and the order inside a row is the order in which its extensions are
// handed out. The array size has to equal the number of rows: a larger one would add rows with an
// empty key.
constexpr std::array<Completion, 51> kCompletions{{
    {".j", kJ},   {".js", kJs}, {".jav", kJav}, {".jso", kJso}, {".jp", kJp}, {".t", kT},   {".ts", kTs}, {".tx", kTx},
    {".p", kP},   {".py", kPy}, {".pd", kPd},   {".pn", kPn},   {".ph", kPh}, {".ps", kPs}, {".c", kC},   {".cs", kCs},
    {".cp", kCp}, {".h", kH},   {".ht", kHt},   {".htm", kHt},  {".r", kR},   {".rs", kRs}, {".rb", kRb}, {".g", kG},
    {".go", kGo}, {".gi", kGi}, {".m", kM},     {".md", kMd},   {".mp", kMp}, {".x", kX},   {".xm", kXm}, {".xl", kXl},
    {".d", kD},   {".do", kDo}, {".z", kZ},     {".zi", kZi},   {".e", kE},   {".ex", kEx}, {".en", kEn}, {".l", kL},
    {".lu", kLu}, {".lo", kLo}, {".s", kS},     {".sh", kSh},   {".sv", kSv}, {".sq", kSq}, {".sc", kSc}, {".sa", kSa},
    {".y", kY},   {".ym", kY},  {".ya", kYa},
}};

// Compares lower-case text only, which holds because ParseQuery lowers each word first. Anything
// else, an empty value included, counts as false.
bool isTruthy(std::string_view v) { return v == "true" || v == "yes" || v == "1"; }

// Splits at runs of white space.
std::vector<std::string_view> splitFields(std::string_view s) {
  std::vector<std::string_view> words;
  // npos means that no word is open; otherwise this is where the open word began. The words are
  // views into s and live only as long as its text.
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    // A byte that does not decode counts as part of a word, so malformed input is kept and not
    // split there.
    const Rune r = DecodeRune(s, i);
    const bool space = !r.Invalid() && IsSpaceRune(r.code);
    if (space && start != std::string_view::npos) {
      words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += r.length;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

// Digits before the first "." build the integer part, digits after it the
// fraction; further dots and every other character are skipped.
double readNumber(std::string_view s) {
  double value = 0;
  bool fraction = false;
  // Grows tenfold with each fraction digit. "1.5.2" reads as 1, then 5/10, then 2/100, giving
  // 1.52.
  double scale = 1;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      if (fraction) {
        scale *= 10;
        value += (c - '0') / scale;
      } else {
        value = value * 10 + (c - '0');
      }
    } else if (c == '.') {
      fraction = true;
    }
  }
  return value;
}

// Truncates toward zero; sizes beyond the 64-bit range saturate.
std::int64_t toBytes(double v) {
  // The constant rounds to 2^63 as a double, one past the largest 64-bit value, and converting a
  // double that large to an integer would be undefined.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

// "10.5mb" splits at the "m" into 10.5 and "mb" and gives 11010048 bytes. A unit that is not
// listed counts as bytes, and so does a missing one; empty text gives 0.
std::int64_t parseSize(std::string_view input) {
  const std::string text = LowerText(TrimUnicodeSpace(input));
  if (text.empty()) return 0;
  const size_t unitAt = text.find_first_not_of("0123456789.");
  const std::string_view number = std::string_view(text).substr(0, unitAt);
  const std::string_view unit =
      unitAt == std::string::npos ? std::string_view() : std::string_view(text).substr(unitAt);
  double n = readNumber(number);
  // When the text does not start with a number, the digits are gathered from all of it.
  if (n == 0) n = readNumber(text);
  double multiplier = 1;
  if (unit == "k" || unit == "kb") {
    multiplier = 1024.0;
  } else if (unit == "m" || unit == "mb") {
    multiplier = 1048576.0;
  } else if (unit == "g" || unit == "gb") {
    multiplier = 1073741824.0;
  } else if (unit == "t" || unit == "tb") {
    multiplier = 1099511627776.0;
  }
  return toBytes(n * multiplier);
}

void parseSizeFilter(SearchQuery& q, std::string_view value) {
  if (value.empty()) return;
  char op = 0;
  if (value[0] == '>' || value[0] == '<') {
    op = value[0];
    value.remove_prefix(1);
  }
  const std::int64_t s = parseSize(value);
  // Zero or unreadable sizes set no bound, though the word is still used up as a filter.
  if (s < 1) return;
  if (op == '<') {
    q.SizeMax = s;
  } else if (op == '>') {
    q.SizeMin = s;
  } else {
    // A size without an operator means about that size, within a tenth either way: 1000 gives 900
    // to 1100. With an operator only one bound is set, so two size words can form a range.
    q.SizeMin = toBytes(static_cast<double>(s) * 0.9);
    q.SizeMax = toBytes(static_cast<double>(s) * 1.1);
  }
}

// Calendar arithmetic in the local zone: fields that overflow (31 March less one
// month) carry into the next unit, as the C library normalises them.
TimePoint shiftLocal(TimePoint now, int years, int months, int days) {
  // std::tm holds no fractions, so the part below a second is cut off here and added back to the
  // result.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  std::tm tm = LocalTime(std::chrono::system_clock::to_time_t(seconds));
  tm.tm_year += years;
  tm.tm_mon += months;
  tm.tm_mday += days;
  // Lets mktime work out whether daylight saving applies on the new date. Keeping the old flag
  // could move the result by an hour.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + (now - seconds);
}

TimePoint startOfDay(TimePoint t) {
  std::tm tm = LocalTime(std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t)));
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// week, month and year reach back from the present moment, not to the start of the calendar unit.
// A value not listed here sets nothing, but the word does not become a token either.
void parseModifiedFilter(SearchQuery& q, std::string_view value, TimePoint now) {
  if (value == "today") {
    q.ModAfter = startOfDay(now);
  } else if (value == "yesterday") {
    const TimePoint today = startOfDay(now);
    // Steps back one calendar day before cutting to midnight, since a day with a clock change does
    // not last 24 hours.
    q.ModAfter = startOfDay(shiftLocal(now, 0, 0, -1));
    q.ModBefore = today;
  } else if (value == "week" || value == "thisweek") {
    q.ModAfter = shiftLocal(now, 0, 0, -7);
  } else if (value == "month" || value == "thismonth") {
    q.ModAfter = shiftLocal(now, 0, -1, 0);
  } else if (value == "year" || value == "thisyear") {
    q.ModAfter = shiftLocal(now, -1, 0, 0);
  }
}

// Applies key:value; false when the key is no filter (the word is then a token).
bool parseSpecialFilter(SearchQuery& q, std::string_view key, std::string_view value, const PathStyle& style,
                        TimePoint now) {
  if (key == "in" || key == "path") {
    // A later path filter replaces an earlier one, while extensions add up.
    q.PathFilter = style.NormalizeSeparators(value);
  } else if (key == "ext" || key == "extension") {
    // Taken literally, without the completion that a bare ".j" gets.
    q.Extensions.push_back(value.starts_with('.') ? std::string(value) : "." + std::string(value));
  } else if (key == "dir" || key == "folder" || key == "directory") {
    q.IsDir = isTruthy(value);
  } else if (key == "file") {
    // A false value changes nothing here, whereas dir with a false value asks for files only.
    if (isTruthy(value)) q.IsDir = false;
  } else if (key == "mod" || key == "date" || key == "modified") {
    parseModifiedFilter(q, value, now);
  } else if (key == "size") {
    parseSizeFilter(q, value);
  } else if (key == "exact") {
    q.ExactMatch = isTruthy(value);
  } else {
    return false;
  }
  return true;
}

bool isFilesOnlyKeyword(std::string_view w) {
  return w == "-dir" || w == "nodir" || w == "-folder" || w == "nofolder" || w == "hidefolders";
}
bool isDirsOnlyKeyword(std::string_view w) {
  return w == "-file" || w == "nofile" || w == "onlydirs" || w == "hidefiles" || w == "onlyfolders";
}

}  // namespace

// Expects lower-cased text: capitals and all non-ASCII bytes are dropped like punctuation.
// "my-report_v2.pdf" becomes "myreportv2.pdf", and a word without ASCII letters, digits or dots
// becomes empty.
void appendNormalizedLower(std::string& out, std::string_view lower) {
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.') out.push_back(c);
  }
}

std::string normalizeString(std::string_view s) {
  std::string out;
  appendNormalizedLower(out, LowerText(s));
  return out;
}

// A table key wins. Failing that, a word of at most two bytes collects every listed extension it
// begins, so ".7" gives ".7z". Any other word is returned as it is, so the result is never empty.
std::vector<std::string> expandPartialExtension(std::string_view word) {
  for (const Completion& c : kCompletions) {
    if (c.key == word) return {c.extensions.begin(), c.extensions.end()};
  }
  std::vector<std::string> out;
  if (word.size() < 3) {
    for (const Completion& c : kCompletions) {
      for (std::string_view e : c.extensions) {
        // The same extension stands in several rows, hence the check for duplicates.
        if (e.starts_with(word) && std::find(out.begin(), out.end(), e) == out.end()) out.emplace_back(e);
      }
    }
    if (!out.empty()) return out;
  }
  out.emplace_back(word);
  return out;
}

SearchQuery ParseQuery(std::string_view input, const PathStyle& style, TimePoint now) {
  SearchQuery q;
  for (std::string_view word : splitFields(input)) {
    std::string w = LowerText(word);
    if (isFilesOnlyKeyword(w)) {
      q.IsDir = false;
    } else if (isDirsOnlyKeyword(w)) {
      q.IsDir = true;
    } else if (w.starts_with("-.") && w.size() > 2) {
      // Stored without its dot; FilterSet puts it back.
      q.ExcludeExts.push_back(w.substr(2));
    } else if (word.starts_with('.') && word.size() > 1) {
      if (w.starts_with(".-")) {
        // ".-log" excludes just as "-.log" does. A bare ".-" is dropped without becoming a token.
        if (w.size() > 2) q.ExcludeExts.push_back(w.substr(2));
      } else {
        for (std::string& e : expandPartialExtension(w)) q.Extensions.push_back(std::move(e));
      }
    } else if (const size_t colon = w.find(':');
               colon == std::string::npos || !parseSpecialFilter(q, std::string_view(w).substr(0, colon),
                                                                 std::string_view(w).substr(colon + 1), style, now)) {
      q.Tokens.push_back(std::move(w));
    }
  }
  // A query of filters alone leaves the exact value and the reduced forms empty.
  if (q.Tokens.empty()) return q;
  if (q.ExactMatch) {
    std::string joined;
    for (const std::string& t : q.Tokens) {
      // Tokens are joined by one blank each, however many were typed, and words used up as filters
      // leave no gap.
      if (!joined.empty()) joined.push_back(' ');
      joined += t;
    }
    q.ExactValue = std::string(TrimUnicodeSpace(joined));
  }
  for (const std::string& t : q.Tokens) {
    // Stays parallel to Tokens: a token that reduces to nothing still gets its empty entry.
    // "annual report" gives a combined form of "annualreport".
    q.TokenNorms.push_back(normalizeString(t));
    q.CombinedNorm += q.TokenNorms.back();
  }
  return q;
}

// Size bounds of 0 count as unset. ExactMatch is not counted, as it changes how tokens match and
// does not filter by itself.
bool SearchQuery::HasFilters() const {
  return !Extensions.empty() || !ExcludeExts.empty() || IsDir.has_value() || SizeMin > 0 || SizeMax > 0 ||
         ModAfter.has_value() || ModBefore.has_value() || !PathFilter.empty();
}

FilterSet::FilterSet(const SearchQuery& q)
    : isDir_(q.IsDir),
      sizeMin_(q.SizeMin),
      sizeMax_(q.SizeMax),
      lowerPathFilter_(LowerText(q.PathFilter)),
      extensions_(q.Extensions) {
  // Bounds are narrowed inwards to whole seconds: a lower bound of 100.4 s becomes 101, and an
  // upper bound of 100.6 s becomes 100.
  if (q.ModAfter) firstSecondAllowed_ = std::chrono::ceil<std::chrono::seconds>(q.ModAfter->time_since_epoch()).count();
  if (q.ModBefore) {
    lastSecondAllowed_ = std::chrono::floor<std::chrono::seconds>(q.ModBefore->time_since_epoch()).count();
  }
  // Accepts both spellings, because ParseQuery stores exclusions without the dot.
  for (const std::string& e : q.ExcludeExts) excluded_.push_back(e.starts_with('.') ? e : "." + e);
}

namespace {

// A FileInfo as FilterSet reads records.
struct FileRecord {
  // Only a reference, so the FileInfo has to outlive this record.
  const FileInfo& f;
  std::string lower = LowerText(f.Name);

  bool isDir() const { return f.IsDir; }
  std::int64_t size() const { return f.Size; }
  std::int64_t modTime() const { return f.ModTime; }
  std::string_view lowerName() const { return lower; }
  // Lowers the whole path on each call, and expects text to be lower-cased already.
  bool lowerPathContains(std::string_view text) const { return LowerText(f.Path).find(text) != std::string::npos; }
};

}  // namespace

// Builds a new FilterSet for each call; to test many records, make one FilterSet and reuse it.
bool SearchQuery::MatchesFile(const FileInfo& file) const { return FilterSet(*this).Matches(FileRecord{file}); }

}  // namespace quorvane::indexer
