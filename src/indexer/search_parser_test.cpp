/*
 * Checks how typed text becomes a SearchQuery and how that query then accepts or rejects records.
 * The parsing cases compare the query's fields, and the date cases pass a fixed `now` so that the
 * expected bounds can be built from the same local calendar. The matching cases feed parsed
 * queries to hand-made FileInfo records, so they depend on parsing and matching together.
 */
#include "indexer/search_parser.h"

#include <ctime>

#include <gtest/gtest.h>

#include "platform/testing/wine.h"

namespace quorvane::indexer {
namespace {

using TimePoint = SearchQuery::TimePoint;
using Strings = std::vector<std::string>;

// Each case compares all four fields, so an empty list also asserts that a word did not end up
// there: "mod:lastweek" has an unknown date word, yet is no token either. "dir:no" means files
// only, while "file:no" leaves both kinds allowed.
TEST(ParseQuery, WordsBecomeTokensExtensionsAndFilters) {
  struct Case {
    std::string input;
    Strings tokens, extensions, excluded;
    std::optional<bool> isDir;
  } cases[] = {
      {".pdf report", {"report"}, {".pdf"}, {}, {}},
      {".PY", {}, {".py"}, {}, {}},
      {".j", {}, {".json", ".js", ".java", ".jpg", ".jpeg", ".jsx"}, {}, {}},
      {".7", {}, {".7z"}, {}, {}},
      {".q", {}, {".q"}, {}, {}},
      {".json .kt", {}, {".json", ".kt"}, {}, {}},
      {"-.log notes", {"notes"}, {}, {"log"}, {}},
      {".-log", {}, {}, {"log"}, {}},
      {".-", {}, {}, {}, {}},
      {"-report -. ", {"-report", "-."}, {}, {}, {}},
      {"foo:bar :x", {"foo:bar", ":x"}, {}, {}, {}},
      {"ext:md ext:.TXT ext:", {}, {".md", ".txt", "."}, {}, {}},
      {"NoFolder Budget", {"budget"}, {}, {}, false},
      {"onlydirs", {}, {}, {}, true},
      {"dir:no", {}, {}, {}, false},
      {"folder:YES", {}, {}, {}, true},
      {"file:no", {}, {}, {}, {}},
      {"file:1", {}, {}, {}, false},
      {"mod:lastweek", {}, {}, {}, {}},
      {"a\u00a0b\tc\u3000d", {"a", "b", "c", "d"}, {}, {}, {}},
      {"a\u200bb", {"a\u200bb"}, {}, {}, {}},
      {"   ", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    const SearchQuery q = ParseQuery(c.input);
    EXPECT_EQ(q.Tokens, c.tokens) << c.input;
    EXPECT_EQ(q.Extensions, c.extensions) << c.input;
    EXPECT_EQ(q.ExcludeExts, c.excluded) << c.input;
    EXPECT_EQ(q.IsDir, c.isDir) << c.input;
  }
}

// A bare size means about that size, a tenth either way: 2kb is 2048 bytes, so the bounds are
// 1843.2 and 2252.8, cut to 1843 and 2252. A number too large for 64 bits is held at INT64_MAX
// instead of wrapping.
TEST(ParseQuery, SizeFilters) {
  struct Case {
    std::string input;
    std::int64_t min, max;
  } cases[] = {
      {"size:>10mb", 10485760, 0},
      {"size:<1.5k", 0, 1536},
      {"size:2kb", 1843, 2252},
      {"size:>=10mb", 10, 0},
      {"size:>1.2.5g", 1342177280, 0},
      {"size:0", 0, 0},
      {"size:", 0, 0},
      {"size:abc", 0, 0},
      {"size:>99999999999999999999tb", INT64_MAX, 0},
      {"SIZE:<1T", 0, 1099511627776},
  };
  for (const Case& c : cases) {
    const SearchQuery q = ParseQuery(c.input);
    EXPECT_EQ(q.SizeMin, c.min) << c.input;
    EXPECT_EQ(q.SizeMax, c.max) << c.input;
    // Size text without a usable number is still taken as a filter word and not searched for.
    EXPECT_TRUE(q.Tokens.empty()) << c.input;
  }
}

TEST(ParseQuery, PathFilterFollowsTheStyle) {
  EXPECT_EQ(ParseQuery("in:C:/Users").PathFilter, "c:\\users");
  EXPECT_EQ(ParseQuery("path:/Home/Me", PathStyle::Posix()).PathFilter, "/home/me");
  EXPECT_EQ(ParseQuery("in:").PathFilter, "");
}

TEST(ParseQuery, ExactValueAndNormalisedTokens) {
  const SearchQuery q = ParseQuery("exact:yes Read Me");
  EXPECT_TRUE(q.ExactMatch);
  EXPECT_EQ(q.Tokens, (Strings{"read", "me"}));
  EXPECT_EQ(q.ExactValue, "read me");
  EXPECT_FALSE(q.HasFilters());

  const SearchQuery n = ParseQuery("my report-2 日本");
  // The hyphen goes, and the third token normalises to nothing but keeps its place, so TokenNorms
  // stays parallel to Tokens.
  EXPECT_EQ(n.TokenNorms, (Strings{"my", "report2", ""}));
  EXPECT_EQ(n.CombinedNorm, "myreport2");
  EXPECT_TRUE(ParseQuery("exact:no x").ExactValue.empty());

  const SearchQuery empty = ParseQuery("");
  EXPECT_TRUE(empty.Tokens.empty() && empty.TokenNorms.empty() && !empty.HasFilters() && !empty.ExactMatch);
}

// The Wine skip comes after the other expectations so that those still run there.
TEST(NormalizeString, KeepsLettersDigitsAndDots) {
  EXPECT_EQ(normalizeString("My-Report_2024.PDF"), "myreport2024.pdf");
  EXPECT_EQ(normalizeString("Ünïcode x"), "ncodex");
  EXPECT_EQ(normalizeString("日本"), "");
  // Lower-cased before what is not ASCII is dropped: "İ" stays as its "i".
  QV_SKIP_UNDER_WINE("Wine's case table does not lower-case U+0130");
  EXPECT_EQ(normalizeString("İx"), "ix");
}

// Local calendar times, built and read back in the machine's own time zone.
TimePoint local(int y, int mon, int d, int h, int min, int s) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = min;
  tm.tm_sec = s;
  // A negative value lets mktime work out whether daylight saving time applies on that date; a
  // fixed 0 could put summer times an hour off.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(ParseQuery, DateWordsCountInLocalCalendarDays) {
  // The 250 ms show which bounds keep the time of day: "today" and "yesterday" are cut to
  // midnight, while week and month carry the fraction along.
  const TimePoint now = local(2024, 3, 31, 15, 4, 5) + std::chrono::milliseconds(250);
  auto parse = [&](const std::string& text) { return ParseQuery(text, PathStyle::Windows(), now); };

  EXPECT_EQ(parse("mod:today").ModAfter, local(2024, 3, 31, 0, 0, 0));
  EXPECT_FALSE(parse("mod:today").ModBefore);
  const SearchQuery y = parse("modified:Yesterday");
  EXPECT_EQ(y.ModAfter, local(2024, 3, 30, 0, 0, 0));
  EXPECT_EQ(y.ModBefore, local(2024, 3, 31, 0, 0, 0));
  // Seven calendar days back at the same wall time, not 168 hours. The two differ by an hour where
  // the clocks changed on 31 March 2024, as in much of Europe.
  EXPECT_EQ(parse("date:week").ModAfter, local(2024, 3, 24, 15, 4, 5) + std::chrono::milliseconds(250));
  // 31 March less a month is "31 February", carried to 2 March in a leap year.
  EXPECT_EQ(parse("mod:thismonth").ModAfter, local(2024, 3, 2, 15, 4, 5) + std::chrono::milliseconds(250));
  // 29 February 2023 does not exist, so the day carries over to 1 March.
  EXPECT_EQ(ParseQuery("mod:year", PathStyle::Windows(), local(2024, 2, 29, 9, 0, 0)).ModAfter,
            local(2023, 3, 1, 9, 0, 0));
  EXPECT_FALSE(parse("mod:sometime").ModAfter);
}

// Leaves size and time at their defaults; a test about times must set ModTime itself.
FileInfo file(std::string path, std::string name, bool dir = false) {
  FileInfo f;
  f.Path = std::move(path);
  f.Name = std::move(name);
  f.IsDir = dir;
  return f;
}

TEST(MatchesFile, EachFilterRejectsOnItsOwn) {
  const FileInfo notesLog = file("C:\\Logs\\notes.log", "notes.log");
  const FileInfo notesTxt = file("C:\\Logs\\notes.txt", "notes.txt");
  const FileInfo report = file("C:\\Users\\Ann\\REPORT.PDF", "REPORT.PDF");
  const FileInfo folder = file("C:\\Users\\Ann", "Ann", true);

  EXPECT_FALSE(ParseQuery("-.log").MatchesFile(notesLog));
  EXPECT_TRUE(ParseQuery("-.log").MatchesFile(notesTxt));
  EXPECT_FALSE(ParseQuery(".-LOG").MatchesFile(notesLog));
  EXPECT_TRUE(ParseQuery(".pdf").MatchesFile(report));
  EXPECT_FALSE(ParseQuery(".pdf").MatchesFile(notesTxt));
  // The filter is parsed to "users\ann" and looked up in the lower-cased path, so neither the
  // slash nor the case typed matters.
  EXPECT_TRUE(ParseQuery("in:users/ann").MatchesFile(report));
  EXPECT_FALSE(ParseQuery("in:users/bob").MatchesFile(report));
  EXPECT_FALSE(ParseQuery("nofolder").MatchesFile(folder));
  EXPECT_TRUE(ParseQuery("onlyfolders").MatchesFile(folder));
  // The index's records carry size 0: a lower bound rejects them, an upper bound alone does not.
  EXPECT_FALSE(ParseQuery("size:>1k").MatchesFile(report));
  EXPECT_TRUE(ParseQuery("size:<1k").MatchesFile(report));
}

TEST(MatchesFile, TimesCompareInWholeSeconds) {
  const TimePoint now = local(2024, 6, 15, 12, 0, 0);
  const SearchQuery today = ParseQuery("mod:today", PathStyle::Windows(), now);
  const std::int64_t midnight = std::chrono::system_clock::to_time_t(local(2024, 6, 15, 0, 0, 0));
  FileInfo f = file("C:\\a.txt", "a.txt");
  // File time counts 100 ns ticks, 10,000,000 to a second. Adding 9,999,999 therefore still
  // converts to the second of midnight, and one tick before midnight falls in the previous day.
  f.ModTime = FileTimeFromUnix(midnight) + 9999999;  // still the first second of the day
  EXPECT_TRUE(today.MatchesFile(f));
  f.ModTime = FileTimeFromUnix(midnight) - 1;
  EXPECT_FALSE(today.MatchesFile(f));
  f.ModTime = 0;  // unknown: lies in 1601
  EXPECT_FALSE(today.MatchesFile(f));

  const SearchQuery yesterday = ParseQuery("mod:yesterday", PathStyle::Windows(), now);
  f.ModTime = FileTimeFromUnix(midnight + 1);
  EXPECT_FALSE(yesterday.MatchesFile(f));
  // The upper bound is inclusive: midnight itself equals the last allowed second and passes, one
  // second later does not.
  f.ModTime = FileTimeFromUnix(midnight);
  EXPECT_TRUE(yesterday.MatchesFile(f));
}

}  // namespace
}  // namespace quorvane::indexer
