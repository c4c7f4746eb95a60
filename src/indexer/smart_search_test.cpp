#include "indexer/smart_search.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "common/log.h"
#include "indexer/file_index.h"
#include "indexer/test_tree.h"
#include "indexer/text.h"

namespace quorvane::indexer {
namespace {

using testing::TreeBuilder;
using testing::UnixNow;

const PathStyle kWin = PathStyle::Windows();
const PathStyle kPosix = PathStyle::Posix();

// Collects log lines for as long as it lives. The sink holds a pointer to this object, so it must
// stay where it was built; the destructor takes the sink out before lines is destroyed.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    log::SetSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LogCapture() { log::SetSink(nullptr); }
};

// Splits at the last slash of either kind, so one helper serves both path styles. A path without a
// slash gives npos, and npos + 1 wraps to 0, which makes the whole path the name.
FileInfo record(const std::string& path, bool dir = false, std::int64_t modTime = 0) {
  const size_t cut = path.find_last_of("\\/");
  FileInfo f;
  f.Path = path;
  f.Name = path.substr(cut + 1);
  f.IsDir = dir;
  f.ModTime = modTime;
  return f;
}

// The full score: the grade, adjusted for the kind of file, plus bonuses. In these tests a short
// name adds 5, and the path adds 5 minus its number of separators, down to 0.
double score(const std::string& query, const FileInfo& f, const PathStyle& style = kWin) {
  return calculateScore(ParseQuery(query, style), f, style, UnixNow());
}

// The name's grade without bonuses. An empty result reads as 0 here, so an expected 0 does not
// tell a rejected name from a grade of zero.
double grade(const std::string& query, const std::string& name) {
  const std::string lower = LowerText(name);
  return gradeName(ParseQuery(query), lower, normalizeString(name), kWin.Extension(lower)).value_or(0);
}

// The fuzzy grade is ten times the match ratio: "viewr" covers 5 of the 6 letters, and 10 * 5/6 =
// 8.333. "vwr" reaches 3/6 = 0.5, which grades 0. A zero grade also suppresses the bonuses:
// C:\viewer would otherwise get 5 + 4 = 9.
TEST(Ranking, ViewerFromExactNameDownToFuzzyAndNoMatch) {
  EXPECT_EQ(score("viewer", record("C:\\Tools\\viewer.exe")), 258);  // 50 + 200 + 5 + 3
  EXPECT_EQ(grade("viewer", "old-viewer.md"), 45);
  EXPECT_EQ(grade("viewer", "reviewer.md"), 20);
  EXPECT_EQ(grade("viewer", "Viewer"), 100);
  EXPECT_EQ(score("viewer", record("C:\\Tools\\Viewer", true)), 108);
  EXPECT_NEAR(grade("viewr", "viewer"), 8.333, 0.001);
  EXPECT_NEAR(fuzzyMatch("viewer", "viewr"), 5.0 / 6.0, 1e-12);
  EXPECT_EQ(fuzzyMatch("viewer", "vwr"), 0.5);
  EXPECT_EQ(grade("vwr", "viewer"), 0);
  EXPECT_EQ(score("vwr", record("C:\\viewer")), 0);
}

// A match found through the normal form, which ignores separators, grades a little below the same
// match on the name itself: 95 under 100, 48 under 50, 18 under 20. Several tokens are judged
// together: "my report" earns 70 on MyReport.docx but 0 on Report.docx, which lacks "my".
TEST(Ranking, GradeOrderAndItsParts) {
  struct Case {
    std::string query, name;
    double want;
  } cases[] = {
      {"exact:yes setup", "Setup", 1000},
      {"report", "Report", 100},
      {"my-report", "MyReport", 95},
      {"rep", "Report.docx", 50},
      {"my-rep", "MyReport.docx", 48},
      {"rep", "q1 report.pdf", 45},
      {"qrp", "q1 report.pdf", 40},
      {"port", "report.pdf", 20},
      {"y-rep", "myreport.docx", 18},
      {"my report", "MyReport.docx", 70},
      {"my report", "Report.docx", 0},
      {"日本", "readme.txt", 48},  // an empty normal form prefixes every name
      {"a", "x.txt", 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(grade(c.query, c.name), c.want, 1e-9) << c.query << " / " << c.name;

  // "view" follows a hyphen in the first name but stands inside a word in the second.
  EXPECT_TRUE(matchesWordBoundary("old-viewer.md", "view"));
  EXPECT_FALSE(matchesWordBoundary("reviewer.md", "view"));
  EXPECT_TRUE(matchesAcronym("visual studio code.lnk", "vsc"));
  EXPECT_TRUE(matchesAcronym("visual studio code.lnk", "vscl"));
  EXPECT_FALSE(matchesAcronym("visual studio code.lnk", "vsclx"));  // more letters than words
  EXPECT_FALSE(matchesAcronym("v s", "v"));                         // one-byte tokens never
  // A first byte is read as a Latin-1 letter: "ä" starts with 0xC3, "Ã", lower-cased "ã".
  EXPECT_TRUE(matchesAcronym("ärger ok x", "\xC3\xA3o"));
  EXPECT_EQ(fuzzyMatch("ab", "abc"), 0);
}

TEST(Ranking, OneTypoAtTheStartOfAWord) {
  struct Case {
    std::string name;
    std::u32string token;
    bool want;
  } cases[] = {
      {"invoice_2024.pdf", U"invocie", true},   // neighbours swapped
      {"invoice_2024.pdf", U"invoce", true},    // a letter left out
      {"invoice_2024.pdf", U"invoicee", true},  // one too many
      {"invoice_2024.pdf", U"invoise", true},   // one replaced
      {"invoice_2024.pdf", U"nvoice", true},    // the first one left out
      {"invoice_2024.pdf", U"xinvoice", true},  // one put in front
      {"invoice_2024.pdf", U"invoic", true},    // the word itself may be the shorter one
      {"2024-invoice", U"invocie", true},       // any word of the name
      {"invoice", U"invoice", true},            // no edit at all
      {"invoice_2024.pdf", U"invoces", false},  // two edits
      {"invoice_2024.pdf", U"ivnocie", false},  // two swaps
      {"my invoice", U"myinvoice", false},      // across a word boundary
      {"reinvoice.pdf", U"invoice", false},     // inside a word
      {"inv.pdf", U"invoice", false},
      {"отчет 2024", U"отчте", true},  // characters, not bytes
      {"отчет 2024", U"отчxт", true},
      {"éinvoice.pdf", U"invoice", true},  // a character of two bytes put in front          {"", U"invoice", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matchesWithOneTypo(c.name, c.token), c.want) << c.name;
}

// The folder changes what a shortcut is worth. "ote" is merely contained in the three notes names,
// a grade of 20; that becomes 10.5 in the recent-items folder of either style, but 51 under
// applications.
TEST(Ranking, ShortcutsAndTheRecentItemsFolder) {
  const FileInfo vsc = record("C:\\Users\\Public\\Desktop\\Visual Studio Code.lnk");
  EXPECT_EQ(grade("vsc", vsc.Name), 40);
  EXPECT_NEAR(score("vsc", vsc), 68 + 1, 1e-9);  // 22-byte name: no short-name bonus; 4 separators
  const FileInfo recent = record("C:\\Users\\Ann\\AppData\\Roaming\\Microsoft\\Windows\\Recent\\notes.lnk");
  EXPECT_NEAR(score("ote", recent), 10.5 + 5, 1e-9);
  const FileInfo low = record("C:\\Users\\Ann\\AppData\\Roaming\\Microsoft\\Windows\\Recent\\q.lnk");
  EXPECT_NEAR(score("qz", low, kWin), 0, 1e-9);

  const FileInfo desktop = record("/home/ann/.local/share/RecentDocuments/notes.desktop");
  EXPECT_NEAR(score("ote", desktop, kPosix), 10.5 + 5, 1e-9);
  EXPECT_NEAR(score("ote", record("/usr/share/applications/notes.desktop"), kPosix), 51 + 5 + 1, 1e-9);
}

// The exact filter lets setup.exe through without its extension, but 1000 is kept for the whole
// name: setup.exe is graded as a prefix, 50, and gains 200 as an executable. Without a token the
// filter scores 0.
TEST(Ranking, ExactNamesAndExecutables) {
  EXPECT_EQ(score("exact:yes setup", record("C:\\Setup", true)), 1000 + 5 + 4);
  EXPECT_EQ(score("exact:yes setup", record("C:\\setup.exe")), 50 + 200 + 5 + 4);
  EXPECT_EQ(score("exact:yes setup", record("C:\\setup-old.exe")), 0);
  EXPECT_EQ(score("exact:yes", record("C:\\setup.exe")), 0);

  // This name has no extension to go by, so the attribute decides: setting it lifts the same
  // record from 107 to 307.
  FileInfo tool = record("/usr/bin/tool");
  EXPECT_EQ(score("tool", tool, kPosix), 100 + 5 + 2);
  tool.Attributes = kAttributeExecutable;
  EXPECT_EQ(score("tool", tool, kPosix), 100 + 200 + 5 + 2);
  EXPECT_EQ(isPrioritizedExecutable(tool, kPosix), 1.0);
  EXPECT_EQ(isPrioritizedExecutable(record("C:\\x.exe", true), kWin), 0.0);
}

// The record is built to earn nothing but recency: its 25-byte name is too long for the short-name
// bonus, and 6 separators leave no depth bonus. Whatever exceeds 50 comes from the age.
TEST(Ranking, RecencyAndPathLength) {
  const std::int64_t now = UnixNow();
  auto at = [&](std::int64_t age) {
    return record("C:\\a\\b\\c\\d\\e\\file-with-a-long-name.txt", false, FileTimeFromUnix(now - age));
  };
  EXPECT_EQ(score("file", at(3600)), 50 + 10);
  EXPECT_EQ(score("file", at(3 * 86400)), 50 + 5);
  EXPECT_EQ(score("file", at(10 * 86400)), 50 + 2);
  EXPECT_EQ(score("file", at(40 * 86400)), 50);
  EXPECT_EQ(score("file", at(-86400 * 365)), 50 + 10);  // the future counts as today
  EXPECT_EQ(score("file", record("C:\\a\\b\\c\\d\\e\\file-with-a-long-name.txt")), 50);

  // The directories take 13 bytes and the name 21, so 66 bytes of padding give a path of exactly
  // 100, which costs nothing. One byte more costs 2 points.
  const std::string dirs = "C:\\a\\b\\c\\d\\e\\";
  const std::string name = "file-with-a-long-name";
  const std::string pad100 = dirs + name + std::string(100 - dirs.size() - name.size(), 'x');
  ASSERT_EQ(pad100.size(), 100u);
  EXPECT_EQ(score("file", record(pad100)), 50);
  EXPECT_EQ(score("file", record(pad100 + "y")), 48);
}

// ---- the search itself -------------------------------------------------------

// The model's seed: every record, or those whose name ends with a wanted extension.
std::vector<size_t> modelCandidates(const std::vector<FileInfo>& files, const SearchQuery& q) {
  std::vector<size_t> candidates;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string lower = LowerText(files[i].Name);
    if (q.Extensions.empty() ||
        (!files[i].Path.empty() && std::any_of(q.Extensions.begin(), q.Extensions.end(),
                                               [&](const std::string& e) { return lower.ends_with(e); }))) {
      candidates.push_back(i);
    }
  }
  return candidates;
}

// The model's scoring: candidates in order, with the early stop.
std::vector<std::pair<size_t, double>> modelScore(const std::vector<FileInfo>& files, const std::vector<size_t>& list,
                                                  const SearchQuery& q, const PathStyle& style, Forgiveness level) {
  const std::int64_t now = UnixNow();
  std::vector<std::pair<size_t, double>> results;
  for (size_t i : list) {
    if (files[i].Path.empty() || !q.MatchesFile(files[i])) continue;
    const double s = calculateScore(q, files[i], style, now, level);
    if (s <= 0) continue;
    results.emplace_back(i, s);
    if (results.size() >= 200 && s > 20) break;
  }
  return results;
}

// The best 100, ranked stably.
std::vector<FileInfo> modelRanked(const std::vector<FileInfo>& files, std::vector<std::pair<size_t, double>> results) {
  std::stable_sort(results.begin(), results.end(), [](auto& a, auto& b) { return a.second > b.second; });
  std::vector<FileInfo> out;
  for (size_t k = 0; k < results.size() && k < 100; ++k) out.push_back(files[results[k].first]);
  return out;
}

// The model's narrowing of more than 1000 candidates: the first 5000 whose names hold
// the first token (or, for several, whose normalised names hold them all joined).
std::vector<size_t> modelNarrowed(const std::vector<FileInfo>& files, const SearchQuery& q,
                                  const std::vector<size_t>& candidates) {
  std::vector<size_t> kept;
  if (candidates.size() <= 1000) return kept;
  const bool multi = q.Tokens.size() >= 2 && !q.CombinedNorm.empty();
  for (size_t i : candidates) {
    if (files[i].Path.empty()) continue;
    const bool hit = multi ? normalizeString(files[i].Name).find(q.CombinedNorm) != std::string::npos
                           : LowerText(files[i].Name).find(q.Tokens[0]) != std::string::npos;
    if (hit) kept.push_back(i);
    if (kept.size() == 5000) break;
  }
  return kept;
}

// SmartSearch as written down, over plain records, before it forgave anything.
std::vector<FileInfo> modelSearch(const std::vector<FileInfo>& files, std::string_view text, const PathStyle& style) {
  const SearchQuery q = ParseQuery(text, style);
  if (q.Tokens.empty() && !q.HasFilters()) return {};
  std::vector<std::pair<size_t, double>> results;
  if (q.Tokens.empty()) {
    for (size_t i = 0; i < files.size() && results.size() < 1000; ++i) {
      if (!files[i].Path.empty() && q.MatchesFile(files[i])) results.emplace_back(i, 1.0);
    }
  } else {
    const std::vector<size_t> candidates = modelCandidates(files, q);
    const std::vector<size_t> kept = modelNarrowed(files, q, candidates);
    results = modelScore(files, kept.empty() ? candidates : kept, q, style, Forgiveness::kNone);
  }
  return modelRanked(files, std::move(results));
}

// What SmartSearch answers now when the search above has no answer: nothing more if
// its narrowing kept names; otherwise a pass that forgives accents (narrowed by the
// folded first token as the plain pass narrows by the token), then, when that finds
// nothing either, one that forgives a typo too (every candidate, for a token long
// enough). Each result says what its grades needed.
std::vector<FileInfo> forgivingModelSearch(const std::vector<FileInfo>& files, std::string_view text,
                                           const PathStyle& style) {
  const SearchQuery q = ParseQuery(text, style);
  if (q.Tokens.empty() || !modelNarrowed(files, q, modelCandidates(files, q)).empty()) return {};
  const std::int64_t now = UnixNow();
  auto answer = [&](const std::vector<size_t>& list, Forgiveness level) {
    std::vector<FileInfo> out = modelRanked(files, modelScore(files, list, q, style, level));
    for (FileInfo& f : out) {
      f.MatchedBy = calculateScore(q, f, style, now) > 0                          ? Forgiveness::kNone
                    : calculateScore(q, f, style, now, Forgiveness::kAccents) > 0 ? Forgiveness::kAccents
                                                                                  : Forgiveness::kOneTypo;
    }
    return out;
  };
  const std::vector<size_t> candidates = modelCandidates(files, q);
  if (candidates.size() <= 1000) {
    if (std::vector<FileInfo> accents = answer(candidates, Forgiveness::kAccents); !accents.empty()) return accents;
  } else if (const std::string first = FoldText(q.Tokens[0]); !first.empty()) {
    std::vector<size_t> kept;
    for (size_t i : candidates) {
      if (!files[i].Path.empty() && FoldText(files[i].Name).find(first) != std::string::npos) kept.push_back(i);
      if (kept.size() == 5000) break;
    }
    if (std::vector<FileInfo> accents = answer(kept, Forgiveness::kAccents); !accents.empty()) return accents;
  }
  const bool typoToken = std::any_of(q.Tokens.begin(), q.Tokens.end(), [](const std::string& t) {
    const std::string folded = FoldText(t);
    size_t chars = 0;
    for (size_t i = 0; i < folded.size(); i += DecodeRune(folded, i).length) ++chars;
    return chars >= kMinTypoChars;
  });
  return typoToken ? answer(candidates, Forgiveness::kOneTypo) : std::vector<FileInfo>{};
}

const std::vector<std::string> kQueries = {
    "report", "rep", "viewer", "viewr", "vsc", "a", "x", "zzqxj", "my report", "beta alpha", "alpha beta", ".pdf",
    ".pdf report", ".p", ".lnk", ".desktop code", "ext:tar.gz", "ext:gz data", ".", "-.txt notes", "nofolder",
    "onlydirs data", "size:>10", "size:<100 notes", "mod:week", "mod:month report", "in:projects", "in:ann main",
    "exact:yes readme", "exact:yes setup", "日本", "日本語", "über", "İstanbul", "istanbul", "ĀBC", "abc", "ab",
    "q1 budget", "-report", "config main index", "Reviewer", "old viewer", "file", "vscode", "setup.exe",
    "ext:extension-longer-than-sixty-four-bytes-so-that-it-is-not-interned-anywhere-at-all", "zzzzzzzzzz", ".e",
    "report .-md", "data_config", ".rare", ".rare report", ".rare zzqxj", "ext:rare vsc", ".rare my report",
    "in:ann/appdata", "in:ann/.local", "in:s/ann data", "in:c:/users", "in:/home nofolder", "in:ata_con",
    "in:zzq/appdata", "in:ann/", "in:/",
    // Only forgiving finds these: accents, both ways, and typos.
    "resume", "résumé", "RÉSUMÉ", "strasse", "straße", "uber", "ubersicht", "naive cafe", "cafè", "rèsume", "invöice",
    "invöice .pdf", "oeuvre", "final", "istanbul", "ﬁnal", ".pdf resume", "exact:yes resume", "resume zzqxj", "invocie",
    "invoce", "invoicee", "invoise", "invc", "veiwer", "viewar", "vieewer", "reprot", "resmue", "strase", "ovuere",
    "invocie 2", ".pdf invocie", "size:<100 invocie", "stup", "viewer size:>100000", "invoice size:>100000"};

TEST(SmartSearch, MatchesTheModelOnRandomVolumes) {
  LogCapture logs;
  struct Volume {
    const PathStyle& style;
    size_t size;
  } volumes[] = {{kWin, 600}, {kPosix, 600}, {kWin, 4000}, {kPosix, 4000}, {kPosix, 40000}, {kWin, 40000}};
  unsigned seed = 1;
  size_t forgiven = 0;  // queries that only forgiving answers
  for (const Volume& v : volumes) {
    const std::vector<FileInfo> files = testing::RandomTree(v.style, v.size, seed++);
    FileIndex index(v.style);
    index.LoadFilesIntoMemory(files);
    for (const std::string& q : kQueries) {
      index.InvalidateSearchCache();
      const std::vector<FileInfo> got = index.SmartSearch(q);
      // A query with a plain answer keeps it exactly; forgiving only fills empty lists.
      const std::vector<FileInfo> before = modelSearch(files, q, v.style);
      const std::vector<FileInfo> want = before.empty() ? forgivingModelSearch(files, q, v.style) : before;
      forgiven += before.empty() && !want.empty();
      ASSERT_EQ(got.size(), want.size()) << q << " on " << v.size << " " << v.style.Root();
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << q << " #" << i << " on " << v.size;
    }
  }
  EXPECT_GT(forgiven, 0u);  // the volumes do exercise the forgiving passes
}

// The forgiving grade of a name for a query, and what it needed.
Grades forgivingGrade(const std::string& query, const std::string& name) {
  const SearchQuery q = ParseQuery(query);
  const std::string lower = LowerText(name);
  return gradeForgiving(q, FoldedTokens(q), Forgiveness::kOneTypo, lower, normalizeString(name), FoldText(name),
                        kWin.Extension(lower))
      .value_or(Grades{});
}

TEST(SmartSearch, ForgivesAccentsAndOneTypoWhenNothingElseAnswers) {
  LogCapture logs;
  struct Case {
    std::string query, name;
    double grade;
    Forgiveness used;
  } cases[] = {
      {"resume", "Résumé.pdf", 49, Forgiveness::kAccents},
      {"résumé", "resume.txt", 49, Forgiveness::kAccents},
      {"uber", "Über Uns.docx", 49, Forgiveness::kAccents},
      {"straße", "Strasse.txt", 49, Forgiveness::kAccents},
      {"naive", "naïve.txt", 49, Forgiveness::kAccents},
      {"zurich", "Reise nach Zürich.pdf", 44, Forgiveness::kAccents},
      {"oresund", "Øresund.jpg", 49, Forgiveness::kAccents},
      {"oeuvre", "Œuvre.md", 49, Forgiveness::kAccents},
      {"sume", "Résumé.pdf", 19, Forgiveness::kAccents},
      {"cafe", "Café", 99, Forgiveness::kAccents},
      {"invocie", "invoice_2024.pdf", 6, Forgiveness::kOneTypo},   // swapped
      {"invoce", "invoice_2024.pdf", 6, Forgiveness::kOneTypo},    // left out
      {"invoicee", "invoice_2024.pdf", 6, Forgiveness::kOneTypo},  // one too many
      {"invoise", "invoice_2024.pdf", 6, Forgiveness::kOneTypo},   // replaced
      {"veiwer", "viewer.exe", 6, Forgiveness::kOneTypo},
      {"viewar", "viewer.exe", 6, Forgiveness::kOneTypo},
      {"vieewer", "viewer.exe", 6, Forgiveness::kOneTypo},
      {"2024 invocie", "invoice_2024.pdf", 45 + 6, Forgiveness::kOneTypo},
      {"resmue", "Résumé.pdf", 6, Forgiveness::kOneTypo},  // a typo on the folded name
      {"reisee", "Reise nach Zürich.pdf", 6, Forgiveness::kOneTypo},
  };
  // Without and with enough other records for narrowing to start.
  for (const int filler : {0, 1100}) {
    for (const Case& c : cases) {
      const Grades g = forgivingGrade(c.query, c.name);
      EXPECT_EQ(g.total, c.grade) << c.query << " / " << c.name;
      EXPECT_EQ(g.used, c.used) << c.query << " / " << c.name;
      TreeBuilder t(kWin);
      for (int i = 0; i < filler; ++i) t.Add("data/file" + std::to_string(i) + ".bin");
      t.Add("Docs/" + c.name);
      FileIndex index(kWin);
      index.LoadFilesIntoMemory(t.Files());
      const std::vector<FileInfo> got = index.SmartSearch(c.query);
      ASSERT_EQ(got.size(), 1u) << c.query << " / " << c.name << " among " << filler;
      EXPECT_EQ(got[0].Name, c.name);
      EXPECT_EQ(got[0].MatchedBy, c.used) << c.query;
    }
  }

  // Four letters get no typo grade; nor does a name that answers plainly.
  EXPECT_EQ(forgivingGrade("invc", "invoice_2024.pdf").total, 0);
  EXPECT_EQ(forgivingGrade("invoces", "invoice_2024.pdf").total, 0);  // two edits
  EXPECT_EQ(forgivingGrade("voice", "invoice_2024.pdf").used, Forgiveness::kNone);

  // Plain answers come first and alone: the accented and misspelt twins stay out,
  // and the list is the one the search gave before it forgave anything.
  TreeBuilder t(kWin);
  for (int i = 0; i < 1100; ++i) t.Add("data/file" + std::to_string(i) + ".bin");
  for (const char* name : {"report.docx", "Reports/q1 report.pdf", "old-report.md", "rèport.txt", "raport.txt",
                           "invoice_2024.pdf", "Résumé.pdf", "resume.txt"}) {
    t.Add(std::string("Docs/") + name);
  }
  FileIndex index(kWin);
  index.LoadFilesIntoMemory(t.Files());
  const std::vector<FileInfo> report = index.SmartSearch("report");
  EXPECT_EQ(report, modelSearch(t.Files(), "report", kWin));
  EXPECT_EQ(report.size(), 4u);  // Reports, its q1 report, report.docx, old-report.md
  for (const FileInfo& f : report) EXPECT_EQ(f.MatchedBy, Forgiveness::kNone) << f.Name;
  EXPECT_TRUE(index.SmartSearch("invc").empty());
  // Names holding the token were kept, so nothing is forgiven even though none of
  // them passes: the folder Reports, one letter off, stays out.
  EXPECT_TRUE(index.SmartSearch("raport onlydirs").empty());
  // Each direction finds only its plain match when there is one.
  EXPECT_EQ(index.SmartSearch("resume").size(), 1u);
  EXPECT_EQ(index.SmartSearch("résumé").size(), 1u);
}

TEST(SmartSearch, LogsAndCachesAsTyped) {
  LogCapture logs;
  TreeBuilder t(kWin);
  t.Add("Tools/viewer.exe");
  FileIndex index(kWin);
  index.LoadFilesIntoMemory(t.Files());

  EXPECT_TRUE(index.SmartSearch("").empty());
  EXPECT_TRUE(logs.lines.empty());

  // Adding Tools/viewer.exe also creates the Tools directory, hence scanned=2. The duration
  // varies, so the second line is compared only up to it.
  ASSERT_EQ(index.SmartSearch("Viewer").size(), 1u);
  ASSERT_EQ(logs.lines.size(), 2u);
  EXPECT_EQ(logs.lines[0], "[search] start query=\"Viewer\" tokens=1 hasFilters=false");
  EXPECT_TRUE(logs.lines[1].starts_with("[search] finished query=\"Viewer\" tokens=1 scanned=2 results=1 duration="))
      << logs.lines[1];

  ASSERT_EQ(index.SmartSearch("Viewer").size(), 1u);
  EXPECT_EQ(logs.lines.back(), "[search] cache hit query=\"Viewer\" results=1");

  // Blanks alone: nothing to rank, nothing stored, parsed again next time.
  logs.lines.clear();
  EXPECT_TRUE(index.SmartSearch("   ").empty());
  EXPECT_TRUE(index.SmartSearch("   ").empty());
  EXPECT_EQ(logs.lines, (std::vector<std::string>(2, "[search] start query=\"   \" tokens=0 hasFilters=false")));
  // The one entry is "Viewer"; neither the empty nor the blank query left any.
  EXPECT_EQ(index.GetSearchCacheStats().Size, 1);
}

TEST(SmartSearch, ScoringStopsAfterTwoHundredGoodResults) {
  LogCapture logs;
  TreeBuilder t(kWin);
  // 300 candidates grading 50; the last 100 sit higher up and would outscore the rest.
  for (int i = 0; i < 200; ++i) t.Add("a/b/c/d/e/item" + std::to_string(i) + ".txt");
  for (int i = 200; i < 300; ++i) t.Add("item" + std::to_string(i) + ".txt");
  FileIndex index(kWin);
  index.LoadFilesIntoMemory(t.Files());
  // The deep items score 50 + 5 = 55, those at the top 50 + 5 + 4 = 59. Scoring ends at the 200th
  // result, just before the first 59.
  const std::vector<FileInfo> got = index.SmartSearch("item");
  ASSERT_EQ(got.size(), 100u);
  for (const FileInfo& f : got) EXPECT_TRUE(f.Path.starts_with("C:\\a\\b\\c\\d\\e\\item")) << f.Path;
  // 5 directories and 300 files make 305: scanned counts the candidates, even those left unscored.
  EXPECT_TRUE(logs.lines.back().find(" scanned=305 results=100 ") != std::string::npos) << logs.lines.back();
}

TEST(SmartSearch, NarrowingKeepsTheFirstFiveThousandNameMatches) {
  LogCapture logs;
  TreeBuilder t(kWin);
  // Names that grade exactly 20 (contained, long, deep, undated) never stop scoring early.
  for (int i = 0; i < 6000; ++i) t.Add("a/b/c/d/zzzzitemzzzzzzzzzzzzzz_" + std::to_string(i) + ".dat");
  t.Add("item", true);  // the best answer, but after the 5000th match
  FileIndex index(kWin);
  index.LoadFilesIntoMemory(t.Files());
  // C:\item would score 100 + 5 + 4 = 109 against 20, but it is the 6001st name containing "item".
  const std::vector<FileInfo> got = index.SmartSearch("item");
  ASSERT_EQ(got.size(), 100u);
  EXPECT_NE(got[0].Path, "C:\\item");
  EXPECT_TRUE(logs.lines.back().find(" scanned=5000 ") != std::string::npos) << logs.lines.back();
}

// 1104 records are just enough to start narrowing. abg.txt contains "abg", and that one hit shuts
// out Alpha Beta Gamma.txt. No name contains "abgx", so all are scored and the initials a, b, g, x
// are found.
TEST(SmartSearch, NarrowingDropsAcronymOnlyMatchesUnlessNothingContainsTheToken) {
  LogCapture logs;
  TreeBuilder t(kWin);
  for (int i = 0; i < 1100; ++i) t.Add("data/file" + std::to_string(i) + ".bin");
  t.Add("Alpha Beta Gamma.txt");
  t.Add("abg.txt");
  t.Add("Alpha Beta Gamma Xray.txt");
  FileIndex index(kWin);
  index.LoadFilesIntoMemory(t.Files());
  auto names = [&](std::string_view q) {
    std::vector<std::string> out;
    for (const FileInfo& f : index.SmartSearch(q)) out.push_back(f.Name);
    return out;
  };
  EXPECT_EQ(names("abg"), (std::vector<std::string>{"abg.txt"}));
  EXPECT_EQ(names("abgx"), (std::vector<std::string>{"Alpha Beta Gamma Xray.txt"}));
  // "gamma alpha" is in no normalised name: every record is scored.
  EXPECT_EQ(names("gamma alpha"), (std::vector<std::string>{"Alpha Beta Gamma.txt", "Alpha Beta Gamma Xray.txt"}));
}

TEST(SmartSearch, FiltersAloneListUpToAThousandRecords) {
  LogCapture logs;
  TreeBuilder t(kWin);
  for (int i = 0; i < 1500; ++i) t.Add("docs/f" + std::to_string(i) + ".pdf");
  FileIndex index(kWin);
  index.LoadFilesIntoMemory(t.Files());
  const std::vector<FileInfo> got = index.SmartSearch(".pdf");
  ASSERT_EQ(got.size(), 100u);
  // The docs directory is read and rejected, then 1000 files fill the list, which makes 1001.
  EXPECT_TRUE(logs.lines.back().find("tokens=0 scanned=1001 results=100") != std::string::npos) << logs.lines.back();
}

// The reloads bring in the same records, so the answer must not change while they run; a
// half-loaded index would show up as a difference.
TEST(SmartSearch, RunsAlongsideReloads) {
  LogCapture logs;
  const std::vector<FileInfo> files = testing::RandomTree(kPosix, 40000, 9);
  FileIndex index(kPosix);
  index.LoadFilesIntoMemory(files);
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < 3; ++i) index.LoadFilesIntoMemory(files);
    done = true;
  });
  const std::vector<FileInfo> want = modelSearch(files, "report", kPosix);
  while (!done) {
    // Otherwise later rounds could be answered from the cache without reading the index.
    index.InvalidateSearchCache();
    ASSERT_EQ(index.SmartSearch("report"), want);
  }
  loader.join();
}

}  // namespace
}  // namespace quorvane::indexer
