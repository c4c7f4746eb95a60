/*
 * Checks the index from the outside: hand-made and pseudo-random trees go in, and record counts,
 * path lookups, search answers, database rows and log lines are compared with what they should be.
 * The first tests centre on whole loads, lookups and path building, the live ones on single-entry
 * changes applied one after another. Expected answers come from plain code beside the test, such
 * as a map by path key or a model that derives paths from parent entries without asking the index.
 * Where a test captures logs or opens a database, it declares them before the index, so that they
 * outlive it.
 */
#include "indexer/file_index.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "common/log.h"
#include "common/testing/scratch_dir.h"
#include "indexer/build_index.h"
#include "indexer/cache_database.h"
#include "indexer/icon_extractor.h"
#include "indexer/path_rebuild.h"
#include "indexer/test_tree.h"
#include "indexer/text.h"

namespace quorvane::indexer {
namespace {

using testing::TreeBuilder;

// Silences the index's log lines and keeps them for inspection.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    // The sink holds a pointer to this object, so a capture has to stay where it was constructed
    // for as long as it is installed.
    log::SetSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  // The sink is taken out before the lines are destroyed, so a later log line cannot write into a
  // dead vector.
  ~LogCapture() { log::SetSink(nullptr); }
};

// Turns the diagnostic lines on or off for one test.
struct DebugLines {
  explicit DebugLines(bool on) { log::SetDebugEnabled(on); }
  // Debug output goes back to off, not to the state found at construction, so an inner DebugLines
  // would also end the effect of an outer one.
  ~DebugLines() { log::SetDebugEnabled(false); }
};

// The icon is a fixed word that depends on the directory flag alone, not on the extension. Size,
// times, attributes and launch data keep their defaults unless the test sets them.
FileInfo make(std::string path, std::string name, std::uint64_t ref, std::uint64_t parent = 0, bool dir = false) {
  FileInfo f;
  f.Path = std::move(path);
  f.Name = std::move(name);
  f.IsDir = dir;
  f.IconPath = dir ? "folder" : "file";
  f.FileReference = ref;
  f.ParentReference = parent;
  return f;
}

// Every live record, in slot order, through the filter-only listing.
std::vector<FileInfo> allRecords(FileIndex& index) {
  // Files come first and directories after them, so an expected list has to be split the same way.
  // One search gives at most 100 records, which makes this complete only for trees with no more
  // than 100 files and 100 directories.
  std::vector<FileInfo> all = index.SmartSearch("nofolder");
  std::vector<FileInfo> dirs = index.SmartSearch("onlydirs");
  all.insert(all.end(), dirs.begin(), dirs.end());
  return all;
}

TEST(FileIndex, EmptySlotsStayOutOfEveryMap) {
  LogCapture logs;
  TreeBuilder t(PathStyle::Windows());
  t.Add("Tools/viewer.exe");
  t.Add("Tools/notes.txt");
  std::vector<FileInfo> files = t.Files();
  // The record without a path goes in the middle, giving Tools, viewer.exe, ghost, notes.txt. Slot
  // numbers after it no longer match the number of live records, and notes.txt is now files[3]
  // while the count stays 3.
  files.insert(files.begin() + 2, make("", "ghost.txt", 77));
  FileIndex index(PathStyle::Windows());
  EXPECT_EQ(index.GetFileCount(), 0);
  index.LoadFilesIntoMemory(files);
  EXPECT_EQ(index.GetFileCount(), 3);
  EXPECT_EQ(index.GetFileRefByPath("C:\\Tools\\notes.txt"), files[3].FileReference);
  EXPECT_TRUE(index.SmartSearch("ghost").empty());
}

// A slot keeps only its name and its parent's slot, so a record whose given path or icon cannot be
// derived from these needs its own value stored. The records below cover such exceptions in both
// path styles, and each must come back equal in every field.
TEST(FileIndex, HandsRecordsBackAsTheyWereGiven) {
  LogCapture logs;
  for (const PathStyle& style : {PathStyle::Windows(), PathStyle::Posix()}) {
    TreeBuilder t(style);
    t.Add("Users/Ann/report.pdf").Size = 4096;
    t.Add("Users/Ann/pic.png").IconData = "data:image/png;base64,AA==";
    FileInfo& launched = t.Add("Users/Ann/tool.exe");
    launched.LaunchCount = 2;
    launched.LastLaunched = 1700000000;
    t.Add("Users/Ann/odd.bin").IconPath = "custom";
    std::vector<FileInfo> files = t.Files();
    // A path that does not follow the parent chain, and a name holding a separator.
    const char sep = style.Separator();
    // The parent is the second record, Users/Ann, while the path says Elsewhere. The given path
    // has to win over the one the parent chain would yield.
    files.push_back(make(style.Root() + "Elsewhere" + sep + "moved.txt", "moved.txt", 900, files[1].FileReference));
    const std::string slashed = std::string("a") + sep + "b.txt";
    files.push_back(make(style.Root() + slashed, slashed, 901));
    // Parents that name each other.
    files.push_back(make(style.Root() + "p" + sep + "q", "q", 902, 903, true));
    // 902 and 903 are each other's parent, so following the chain from either never reaches a
    // root. The load must still end and keep both given paths.
    files.push_back(make(style.Root() + "q" + sep + "p", "p", 903, 902, true));
    FileIndex index(style);
    index.LoadFilesIntoMemory(files);
    std::vector<FileInfo> got = allRecords(index);
    // Two passes put files before directories, the order in which allRecords returns them, with
    // the load order kept inside each group.
    std::vector<FileInfo> want;
    for (const FileInfo& f : files) {
      if (!f.IsDir) want.push_back(f);
    }
    for (const FileInfo& f : files) {
      if (f.IsDir) want.push_back(f);
    }
    EXPECT_EQ(got, want) << style.Root();
  }
}

// The leaf has 130 ancestors, d0 to d129, which is 30 more than the hundred that path building
// follows. A path taken from the chain alone would lose d0 to d29, so the full given path must
// survive the load and stay usable as a lookup key.
TEST(FileIndex, ChainsDeeperThanAHundredAncestorsArePathsOfTheirOwn) {
  LogCapture logs;
  std::string relative = "d0";
  for (int i = 1; i < 130; ++i) relative += "/d" + std::to_string(i);
  TreeBuilder t(PathStyle::Posix());
  t.Add(relative + "/leaf.txt");
  FileIndex index(PathStyle::Posix());
  index.LoadFilesIntoMemory(t.Files());
  EXPECT_EQ(index.SmartSearch("leaf.txt").at(0).Path, "/" + relative + "/leaf.txt");
  EXPECT_EQ(index.GetFileRefByPath("/" + relative + "/leaf.txt"), t.Files().back().FileReference);
}

TEST(FileIndex, SearchLogLinesShowOnlyTheStartOfALongQuery) {
  LogCapture logs;
  TreeBuilder t(PathStyle::Posix());
  t.Add("home/notes.txt");
  FileIndex index(PathStyle::Posix());
  index.LoadFilesIntoMemory(t.Files());
  // 60 ASCII bytes, then two-byte letters: the cut falls between characters.
  const std::string query = std::string(60, 'n') + "éééé" + std::string(3000, 'q');
  index.SmartSearch(query);
  index.SmartSearch("notes");
  // The shown part is 64 bytes: 60 letters n and two letters é of two bytes each. The remaining
  // two é and the 3000 q must not appear.
  const std::string shortened = "query=\"" + std::string(60, 'n') + "éé…\"";
  int withQuery = 0;
  for (const std::string& line : logs.lines) {
    if (line.find("query=\"nnn") == std::string::npos) continue;
    ++withQuery;
    // The space after the closing quote matters: it shows that the query text ends right there and
    // the line goes on with its next field.
    EXPECT_NE(line.find(shortened + " "), std::string::npos) << line;
    EXPECT_LT(line.size(), 200u) << line;
  }
  EXPECT_EQ(withQuery, 2) << "the start and finished lines";
  EXPECT_TRUE(std::ranges::any_of(logs.lines, [](const std::string& l) {
    return l.starts_with("[search] start query=\"notes\" ");
  })) << "short queries are logged whole";
}

TEST(FileIndex, PathLookupIgnoresCaseOnlyInTheWindowsStyle) {
  LogCapture logs;
  TreeBuilder win(PathStyle::Windows());
  const std::uint64_t first = win.Add("Users/Ann/Report.PDF").FileReference;
  // Both spellings give the same key in the Windows style, and the record loaded later takes it
  // over.
  const std::uint64_t twin = win.Add("Users/Ann/REPORT.pdf").FileReference;  // written last: owns the key
  FileIndex w(PathStyle::Windows());
  w.LoadFilesIntoMemory(win.Files());
  EXPECT_EQ(w.GetFileRefByPath("c:\\users\\ann\\report.pdf"), twin);
  EXPECT_EQ(w.GetFileRefByPath("C:\\Users\\Ann\\Report.PDF"), twin);
  EXPECT_NE(first, twin);
  EXPECT_EQ(w.GetFileRefByPath("C:\\Users\\Ann"), win.Files()[1].FileReference);
  EXPECT_FALSE(w.GetFileRefByPath("C:\\Users\\Bob"));
  // Users, Ann and both reports. The twin that lost the key can no longer be found by path, but it
  // is still a live record and counts.
  EXPECT_EQ(w.GetFileCount(), 4);

  TreeBuilder posix(PathStyle::Posix());
  const std::uint64_t lower = posix.Add("home/ann/report.pdf").FileReference;
  const std::uint64_t upper = posix.Add("home/ann/REPORT.pdf").FileReference;
  FileIndex p(PathStyle::Posix());
  p.LoadFilesIntoMemory(posix.Files());
  EXPECT_EQ(p.GetFileRefByPath("/home/ann/report.pdf"), lower);
  EXPECT_EQ(p.GetFileRefByPath("/home/ann/REPORT.pdf"), upper);
  // A third spelling matches neither record, since POSIX keys are compared byte for byte.
  EXPECT_FALSE(p.GetFileRefByPath("/home/ann/Report.pdf"));
}

TEST(FileIndex, FindsDirectoriesByPartialPath) {
  LogCapture logs;
  TreeBuilder t(PathStyle::Windows());
  t.Add("Work/Projects/Old", true);
  t.Add("MyProjects", true);
  // Must not match "projects": the path does not end with it, and Projects2 as a whole element is
  // a different name. MyProjects does match, because the end of a path may begin inside an
  // element.
  t.Add("Projects2", true);
  t.Add("Projects", true);
  t.Add("Work/projects.txt");
  FileIndex index(PathStyle::Windows());
  index.LoadFilesIntoMemory(t.Files());
  auto paths = [&](std::string_view q) {
    std::vector<std::string> out;
    for (const FileInfo& f : index.FindDirectoriesByPartialPath(q)) out.push_back(f.Path);
    return out;
  };
  // Ordered by path length: 11, 13, 16 and 20 bytes. The last one matches because it holds
  // Projects as a whole element in its middle. Work/projects.txt is missing because it is a file.
  const std::vector<std::string> want = {"C:\\Projects", "C:\\MyProjects", "C:\\Work\\Projects",
                                         "C:\\Work\\Projects\\Old"};
  EXPECT_EQ(paths("projects"), want);
  // A slash is accepted in the Windows style too, and a trailing separator makes no difference to
  // the answer.
  EXPECT_EQ(paths("Projects/"), want);
  EXPECT_EQ(paths("work/projects"), (std::vector<std::string>{"C:\\Work\\Projects", "C:\\Work\\Projects\\Old"}));
  // An empty partial path is a suffix of every path, so it needs its own rule: it finds nothing,
  // and so does a partial path made of a separator alone.
  EXPECT_TRUE(paths("").empty());
  EXPECT_TRUE(paths("\\").empty());

  TreeBuilder px(PathStyle::Posix());
  px.Add("srv/Projects/old", true);
  px.Add("home/projects", true);
  FileIndex p(PathStyle::Posix());
  p.LoadFilesIntoMemory(px.Files());
  std::vector<std::string> got;
  for (const FileInfo& f : p.FindDirectoriesByPartialPath("PROJECTS/")) got.push_back(f.Path);
  // Partial paths ignore case even in the POSIX style, where full path lookups do not. The lengths
  // are 13, 14 and 17 bytes, so /srv/Projects comes before /home/projects although it sorts after
  // it by bytes.
  EXPECT_EQ(got, (std::vector<std::string>{"/srv/Projects", "/home/projects", "/srv/Projects/old"}));
}

// A cached start hands the index its rows without paths. Loaded row by row they
// must make the same index as the records with the paths the path rebuild gives
// them: orphans below the root, pathless names and parents, names holding a
// separator, parent cycles, chains deeper than a hundred, case twins.
TEST(FileIndex, RowsWithoutPathsLoadAsTheirRebuiltRecordsDo) {
  LogCapture logs;
  for (const PathStyle& style : {PathStyle::Windows(), PathStyle::Posix()}) {
    SCOPED_TRACE(style.Root());
    const char sep = style.Separator();
    auto row = [](std::string name, std::uint64_t ref, std::uint64_t parent, bool dir = false) {
      FileInfo f = make("", std::move(name), ref, parent, dir);
      // The icon is left out as well. The reference records get theirs from GetFileExtensionIcon
      // below, so the row load must arrive at the same icon from the name and the directory flag.
      f.IconPath.clear();
      return f;
    };
    std::vector<FileInfo> small = {
        row("Users", 10, 5, true),
        row("Ann", 11, 10, true),
        row("report.pdf", 12, 11),
        row("REPORT.PDF", 13, 11),
        row("orphan.txt", 14, 999),
        row(".", 15, 5, true),
        row("below-dot.txt", 16, 15),
        row("", 17, 11),
        row(std::string("a") + sep + "b.txt", 18, 11),
        row("under-slashed", 19, 18),
        row("q", 20, 21, true),
        row("p", 21, 20, true),
        row("in-cycle.txt", 22, 20),
        row("self", 23, 23, true),
        row("sized.bin", 24, 11),
        row("Résumé.pdf", 25, 11),
        row("invoice_2024.pdf", 26, 11),
    };
    small.back().Size = 77;
    std::uint64_t parent = 5;
    // 130 directories, each the parent of the next, so the deeper ones have more than the hundred
    // ancestors a rebuilt path keeps.
    for (std::uint64_t ref = 100; ref < 230; ++ref) {
      small.push_back(row("d" + std::to_string(ref), ref, parent, true));
      parent = ref;
    }
    small.push_back(row("deep-leaf.txt", 300, parent));
    std::vector<FileInfo> random = testing::RandomTree(style, 3000, 9);
    std::set<std::uint64_t> seen;
    // Keeps the first record with a path for each reference, so that looking up a parent by
    // reference has just one possible answer. Records without a path are dropped before the
    // duplicate check and do not use up their reference.
    std::erase_if(random, [&](const FileInfo& f) { return f.Path.empty() || !seen.insert(f.FileReference).second; });
    for (FileInfo& f : random) {
      f.Path.clear();
      f.IconPath.clear();
      f.IconData.clear();
      f.LaunchCount = f.LastLaunched = 0;
    }
    for (const std::vector<FileInfo>* rows : {&small, &random}) {
      std::vector<FileInfo> records = *rows;
      // The map is built over the rows, which have no paths. That is enough, since a path is put
      // together from names and parent references.
      const RecordMap map(*rows);
      for (FileInfo& r : records) {
        r.Path = BuildPath(style, r, map);
        r.IconPath = GetFileExtensionIcon(r.Name, r.IsDir);
      }
      FileIndex want(style);
      want.LoadFilesIntoMemory(records);
      FileIndex got(style);
      // Half the real number is announced, so the tables have to grow during the load instead of
      // relying on the guess.
      FileIndex::RowLoad load(got, rows->size() / 2);  // grows past a low guess
      for (size_t at = 0; at < rows->size(); at += 7) {
        // Chunks of seven split parents from their children. The small set has 148 rows, so its
        // 22nd chunk holds a single row, and the min keeps the subspan from running past the end.
        load.Append(std::span(*rows).subspan(at, std::min<size_t>(7, rows->size() - at)));
      }
      EXPECT_EQ(got.GetFileCount(), 0) << "unchanged until the load is finished";
      load.Finish();
      EXPECT_EQ(got.GetFileCount(), want.GetFileCount());
      for (const FileInfo& r : records) {
        if (r.Path.empty()) continue;
        // The two indexes are compared with each other and not with the record's own reference: in
        // the Windows style report.pdf and REPORT.PDF share a key, and only one of them can own
        // it.
        ASSERT_EQ(got.GetFileRefByPath(r.Path), want.GetFileRefByPath(r.Path)) << r.Path;
      }
      // Plain, accents-only ("resume") and typo-only ("invocie") answers alike.
      for (std::string_view q :
           {"nofolder", "onlydirs", "report", "leaf", "in-cycle", "b.txt", "setup", "viewer", "resume", "invocie"}) {
        EXPECT_EQ(got.SmartSearch(q), want.SmartSearch(q)) << q;
      }
      // In the small set this finds d150 and the 79 directories below it. Even d229 still has d150
      // among its nearest hundred ancestors, d129 to d228.
      EXPECT_EQ(got.FindDirectoriesByPartialPath("d150"), want.FindDirectoriesByPartialPath("d150"));
      // Compared as lists, so the order has to agree too, and the entries without a path, which no
      // search shows, are covered here.
      EXPECT_EQ(got.LiveEntries(), want.LiveEntries());
    }
  }
}

TEST(FileIndex, AgreesWithPlainLookupsOnARandomVolume) {
  LogCapture logs;
  for (const PathStyle& style : {PathStyle::Windows(), PathStyle::Posix()}) {
    const std::vector<FileInfo> files = testing::RandomTree(style, 3000, 5);
    FileIndex index(style);
    index.LoadFilesIntoMemory(files);
    std::map<std::string, std::uint64_t> byKey;
    std::int64_t live = 0;
    for (const FileInfo& f : files) {
      if (f.Path.empty()) continue;
      ++live;
      // Assignment overwrites, so the last record with a key wins, the same rule the index follows
      // for paths that differ only in case.
      byKey[style.Key(f.Path)] = f.FileReference;
    }
    EXPECT_EQ(index.GetFileCount(), live);
    for (const auto& [key, ref] : byKey) ASSERT_EQ(index.GetFileRefByPath(key), ref) << key;

    for (std::string_view partial : {"users", "Projects", "ann/appdata", "data", "x"}) {
      // The query gets the style's separator and lower case first, so "ann/appdata" becomes
      // "ann\appdata" for Windows. The paths are lowered as well, in both styles.
      std::string q = LowerText(style.NormalizeSeparators(partial));
      std::vector<FileInfo> want;
      for (const FileInfo& f : files) {
        if (f.Path.empty() || !f.IsDir) continue;
        const std::string lower = LowerText(f.Path);
        // The plain form of the rule: the path ends with the query, or the query stands between
        // two separators. The second half finds directories below a match.
        if (lower.ends_with(q) || lower.find(style.Separator() + q + style.Separator()) != std::string::npos) {
          want.push_back(f);
        }
      }
      std::stable_sort(want.begin(), want.end(), [](const FileInfo& a, const FileInfo& b) {
        return a.Path.size() != b.Path.size() ? a.Path.size() < b.Path.size() : a.Path < b.Path;
      });
      std::vector<FileInfo> got = index.FindDirectoriesByPartialPath(partial);
      ASSERT_EQ(got.size(), want.size()) << partial;
      // Only paths are compared, because the order given, length and then bytes, does not separate
      // two records with the same path.
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].Path, want[i].Path) << partial;
    }
  }
}

// Drives BuildPath with a lookup over a plain map, without an index, so the rules for orphans,
// pathless names, loops and depth are pinned down on their own. The model of the live tests relies
// on the same function.
TEST(BuildPath, FollowsTheParentChain) {
  std::map<std::uint64_t, FileEntry> entries;
  auto put = [&](std::uint64_t ref, std::uint64_t parent, std::string name) {
    entries[ref] = FileEntry{std::move(name), ref, parent, 0, 0};
    // Returns a copy, so the entry handed to BuildPath is independent of later insertions into the
    // map.
    return entries[ref];
  };
  auto lookup = [&](std::uint64_t ref) -> std::optional<EntryLink> {
    auto it = entries.find(ref);
    if (it == entries.end()) return std::nullopt;
    return EntryLink{it->second.Name, it->second.ParentReferenceNumber};
  };
  const PathStyle win = PathStyle::Windows();
  // The root entry is named "." and is its own parent. It adds no element to the paths below it,
  // and the chain ends there.
  put(5, 5, ".");
  put(10, 5, "Users");
  put(11, 10, "Public");
  EXPECT_EQ(BuildPath(win, put(12, 11, "notes.txt"), lookup), "C:\\Users\\Public\\notes.txt");
  // The unknown parent 999 ends the chain at once, which puts the entry directly below the root.
  EXPECT_EQ(BuildPath(win, put(13, 999, "orphan.txt"), lookup), "C:\\orphan.txt");
  EXPECT_EQ(BuildPath(win, put(14, 5, "."), lookup), "");
  EXPECT_EQ(BuildPath(win, put(15, 5, ""), lookup), "");
  // An entry that is its own parent sits directly below the root.
  EXPECT_EQ(BuildPath(win, put(16, 16, "loop"), lookup), "C:\\loop");
  EXPECT_EQ(BuildPath(PathStyle::Posix(), entries[12], lookup), "/Users/Public/notes.txt");

  // 120 nested directories: the nearest 100 ancestors are kept.
  std::uint64_t parent = 5;
  for (std::uint64_t i = 0; i < 120; ++i) {
    put(1000 + i, parent, "d" + std::to_string(i));
    parent = 1000 + i;
  }
  std::string want = "C:\\";
  // The leaf's ancestors from d119 back to d20 make exactly 100. The 20 outermost, d0 to d19, are
  // left out, and the path continues straight from the root.
  for (int i = 20; i < 120; ++i) want += "d" + std::to_string(i) + "\\";
  EXPECT_EQ(BuildPath(win, put(2000, parent, "leaf"), lookup), want + "leaf");
}

TEST(FileIndex, NewEntryTakesItsPathFromTheLoadedRecords) {
  TreeBuilder t(PathStyle::Windows());
  t.Add("Users/Public", true);
  FileIndex index(PathStyle::Windows());
  index.LoadFilesIntoMemory(t.Files());
  // The entry brings only a name and the reference of Public, so its path has to come from the
  // parents that the load put in place.
  index.UpsertEntry(FileEntry{"new.txt", 50, t.Files()[1].FileReference, 0, 0});
  EXPECT_EQ(index.GetFileRefByPath("C:\\Users\\Public\\new.txt"), std::optional<std::uint64_t>(50));
}

TEST(FileIndex, ProgressGoesToTheReporterWithoutTheIndexLock) {
  FileIndex index(PathStyle::Windows());
  // With no reporter set the event goes nowhere, and the call must simply return.
  index.EmitProgress(phase::kScan, "nobody listens", 0, 0, false);
  std::vector<ProgressEvent> events;
  index.SetProgressReporter([&](ProgressEvent e) {
    events.push_back(std::move(e));
    EXPECT_EQ(index.GetFileCount(), 0);  // would deadlock if a lock were held
  });
  index.EmitProgress(phase::kFinalize, "Index ready (0 entries)", 0, 0, true);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (ProgressEvent{"finalize", "Index ready (0 entries)", 0, 0, true}));
}

TEST(FileIndex, CloseClearsTheSearchCache) {
  LogCapture logs;
  TreeBuilder t(PathStyle::Windows());
  t.Add("Tools/viewer.exe");
  FileIndex index(PathStyle::Windows());
  index.LoadFilesIntoMemory(t.Files());
  index.SmartSearch("viewer");
  EXPECT_EQ(index.GetSearchCacheStats().Size, 1);
  index.Close();
  EXPECT_EQ(index.GetSearchCacheStats().Size, 0);
  EXPECT_EQ(index.GetSearchCacheStats().Generation, 3u);  // the load, then the close
  // Being the last line also shows that closing the index logs nothing after it.
  EXPECT_EQ(logs.lines.back(), "Shutting down index...");
}

TEST(FileIndex, SearchesAskedWhileLoadingAreNotAnsweredFromTheCacheAfterwards) {
  LogCapture logs;
  TreeBuilder t(PathStyle::Posix());
  t.Add("docs/report.txt");
  FileIndex index(PathStyle::Posix());
  // The empty answer was right for the empty index. If the load did not make it stale, the same
  // query below could get it again from the cache.
  EXPECT_TRUE(index.SmartSearch("report").empty());
  index.LoadFilesIntoMemory(t.Files());
  ASSERT_EQ(index.SmartSearch("report").size(), 1u);
}

// Live updates.

FileEntry entry(std::string name, std::uint64_t ref, std::uint64_t parent, bool dir = false, std::int64_t time = 0) {
  // The directory flag travels only as an attribute bit; without it an entry counts as a file.
  return FileEntry{std::move(name), ref, parent, dir ? kAttributeDirectory : 0u, time};
}

// A cache database in a folder of its own, removed afterwards.
struct TempCache {
  ScratchDir tmp{"qv-live"};
  // Initialised from tmp, so it has to stay declared after it. The reverse order at destruction
  // releases the cache pointer before the scratch folder goes.
  const std::filesystem::path dir = tmp.Path() / "cache";
  std::shared_ptr<BinaryCache> cache;
  explicit TempCache(const PathStyle& style) {
    auto opened = BinaryCache::Open(dir, style);
    EXPECT_TRUE(opened.has_value());
    if (opened) cache = std::move(*opened);
  }
  ~TempCache() {
    // A destructor cannot report a failed close, so the result is dropped on purpose. Closing here
    // comes before the folder is removed by the member's own destructor.
    if (cache) (void)cache->Close();
  }
  // Reads the stored references back from the database itself, as a set, so tests can compare them
  // without depending on row order.
  std::set<std::uint64_t> rows() {
    std::set<std::uint64_t> refs;
    auto all = cache->LoadAll();
    EXPECT_TRUE(all.has_value());
    if (all) {
      for (const FileInfo& f : *all) refs.insert(f.FileReference);
    }
    return refs;
  }
};

// What the index must hold after a series of changes: the entries by reference,
// with paths from the parent chain.
struct Model {
  PathStyle style;
  std::map<std::uint64_t, FileEntry> entries;

  // Computed anew from the entries on each call, so it reflects every rename or move above the
  // entry. The reference must be in the model, since at() throws otherwise.
  std::string path(std::uint64_t ref) const {
    return BuildPath(style, entries.at(ref), [&](std::uint64_t r) -> std::optional<EntryLink> {
      auto it = entries.find(r);
      if (it == entries.end()) return std::nullopt;
      return EntryLink{it->second.Name, it->second.ParentReferenceNumber};
    });
  }
  // The list grows while the index loop walks it, level by level from the root, which is included.
  // An entry that is its own parent is skipped, but a longer loop would never end, so the model
  // must not contain one.
  std::vector<std::uint64_t> subtree(std::uint64_t root) const {
    std::vector<std::uint64_t> out{root};
    for (size_t i = 0; i < out.size(); ++i) {
      for (const auto& [ref, e] : entries) {
        if (e.ParentReferenceNumber == out[i] && ref != out[i]) out.push_back(ref);
      }
    }
    return out;
  }
};

void expectAgrees(FileIndex& index, const Model& model, const std::set<std::string>& pastPaths) {
  // Holds only if every entry in the model has a path. The tests that use it never give an entry
  // an empty name or ".".
  EXPECT_EQ(index.GetFileCount(), static_cast<std::int64_t>(model.entries.size()));
  std::set<std::string> current;
  for (const auto& [ref, e] : model.entries) {
    const std::string path = model.path(ref);
    current.insert(index.Style().Key(path));
    // Expects each entry to own its key, so no two entries may share a path. The running number in
    // the random names takes care of that.
    EXPECT_EQ(index.GetFileRefByPath(path), ref) << path;
  }
  for (const std::string& old : pastPaths) {
    // An old path may still be in use: after a rename that changes only case, the Windows key is
    // the same as before and must go on answering. Only keys that no current entry holds have to
    // be gone.
    if (!current.contains(index.Style().Key(old))) {
      EXPECT_EQ(index.GetFileRefByPath(old), std::nullopt) << old;
    }
  }
}

// Random renames (some changing only letter case), moves, inserts (some below a
// parent that arrives later), attribute changes and subtree removals, checked after
// every step against the model, then across a restart from the cache database.
TEST(FileIndexLive, RandomChangesKeepPathsKeysAndRows) {
  for (const PathStyle& style : {PathStyle::Windows(), PathStyle::Posix("/vol")}) {
    SCOPED_TRACE(style.Root());
    LogCapture logs;
    TempCache db(style);
    std::mt19937 rng(7);
    Model model{style, {}};
    std::uint64_t nextRef = 10;
    int nextName = 0;
    // The number is never used twice, so names stay distinct even when letter case is ignored or
    // flipped.
    auto randomName = [&] { return (rng() % 2 ? "Alpha" : "beta") + std::to_string(nextName++) + ".txt"; };
    std::vector<FileEntry> initial;
    for (int i = 0; i < 150; ++i) {
      // No entry has reference 0, so choosing it as parent places the entry directly below the
      // root.
      std::vector<std::uint64_t> dirs{0};
      for (const auto& [ref, e] : model.entries) {
        if (e.Attributes & kAttributeDirectory) dirs.push_back(ref);
      }
      const bool dir = rng() % 3 == 0;
      FileEntry e = entry(randomName(), nextRef++, dirs[rng() % dirs.size()], dir, i);
      model.entries[e.FileReferenceNumber] = e;
      initial.push_back(e);
    }
    FileIndex index(style);
    index.AttachCache(db.cache);
    const std::vector<FileInfo> records = recordsFromEntries(index, initial, nullptr);
    // The database must start with the same rows as memory. Live updates write only what they
    // touch, so entries left alone would otherwise be missing from the final comparison.
    ASSERT_TRUE(db.cache->BulkInsert(records).has_value());
    index.LoadFilesIntoMemory(records);

    std::set<std::string> past;
    std::vector<FileEntry> waiting;  // children inserted before their parent
    // Rows are written in batches of 25 steps (and at once in the first 25).
    std::optional<FileIndex::WriteBatch> batch;
    for (int step = 0; step < 400; ++step) {
      // emplace destroys the previous batch before it makes the new one, so the index has no live
      // batch for a moment and the rows gathered over the last 25 steps are written then.
      if (step >= 25 && step % 25 == 0) batch.emplace(index);
      // Collected before the change, so that afterwards the paths it gave up can be checked for
      // absence.
      for (const auto& [ref, e] : model.entries) past.insert(model.path(ref));
      std::vector<std::uint64_t> refs;
      std::vector<std::uint64_t> dirs{0};
      for (const auto& [ref, e] : model.entries) {
        refs.push_back(ref);
        if (e.Attributes & kAttributeDirectory) dirs.push_back(ref);
      }
      const std::uint64_t pick = refs[rng() % refs.size()];
      FileEntry e = model.entries[pick];
      switch (rng() % 6) {
        case 0:  // rename
          if (rng() % 3 == 0) {
            // Alpha3.txt becomes aLPHA3.TXT. In the Windows style the key stays the same while the
            // name, and the path of everything below, changes; in the POSIX style the key changes
            // too.
            for (char& c : e.Name) c = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
          } else {
            e.Name = randomName();
          }
          break;
        case 1: {  // move, never below itself
          const std::uint64_t to = dirs[rng() % dirs.size()];
          const std::vector<std::uint64_t> below = model.subtree(pick);
          // The subtree includes the entry itself, so no move can close a loop. If the target lies
          // inside, the entry stays as it was, and the update below then tests that an unchanged
          // entry does no harm.
          if (std::find(below.begin(), below.end(), to) == below.end()) e.ParentReferenceNumber = to;
          break;
        }
        case 2:  // changed in place
          e.Timestamp += 1000;
          break;
        case 3: {  // removed with its subtree
          // The subtree list is built once before the loop starts, so erasing entries meanwhile
          // does not disturb it.
          for (std::uint64_t r : model.subtree(pick)) model.entries.erase(r);
          index.RemoveByReference(pick);
          expectAgrees(index, model, past);
          // Continues the step loop, skipping the insertion after the switch that would bring the
          // removed entry back.
          continue;
        }
        case 4: {  // a child first, its parent a few steps later
          // The parent's reference is reserved first but not yet in the model, so the child is
          // expected directly below the root until a later step delivers the parent.
          const std::uint64_t parent = nextRef++;
          FileEntry child = entry(randomName(), nextRef++, parent);
          model.entries[child.FileReferenceNumber] = child;
          index.UpsertEntry(child);
          // The target is chosen now, and it may be removed before this directory arrives. The
          // directory is then an orphan itself and belongs below the root, in the model and in the
          // index alike.
          waiting.push_back(entry("Dir" + std::to_string(nextName++), parent, dirs[rng() % dirs.size()], true));
          expectAgrees(index, model, past);
          continue;
        }
        default:
          if (waiting.empty()) {
            e = entry(randomName(), nextRef++, dirs[rng() % dirs.size()], rng() % 4 == 0);
          } else {
            // The directory queued last arrives first. Children still waiting for it must move
            // from the root to below it, together with their path keys.
            e = waiting.back();
            waiting.pop_back();
          }
      }
      model.entries[e.FileReferenceNumber] = e;
      index.UpsertEntry(e);
      expectAgrees(index, model, past);
      // Stops at the first step that went wrong; later steps would only repeat the same mismatch.
      if (::testing::Test::HasFailure()) FAIL() << "after step " << step;
    }

    // Ends the last batch so that its gathered rows reach the database before they are read back.
    batch.reset();
    // Every row is the latest state of a live entry, so a restart shows the same index.
    std::set<std::uint64_t> expectedRows;
    for (const auto& [ref, e] : model.entries) expectedRows.insert(ref);
    EXPECT_EQ(db.rows(), expectedRows);
    auto reloaded = db.cache->LoadAll();
    ASSERT_TRUE(reloaded.has_value());
    FileIndex restarted(style);
    restarted.LoadFilesIntoMemory(*reloaded);
    // The past paths are checked here too: a stale name or parent in a stored row would bring an
    // old path back after the restart.
    expectAgrees(restarted, model, past);
  }
}

TEST(FileIndexLive, RenamedDirectoryRewritesItsSubtreeInPlace) {
  LogCapture logs;
  TreeBuilder t(PathStyle::Windows());
  const std::uint64_t tools = t.Add("Tools", true).FileReference;
  const std::uint64_t deep = t.Add("Tools/bin/deep/viewer.exe").FileReference;
  t.Add("Other/readme.md");
  FileIndex index(PathStyle::Windows());
  index.LoadFilesIntoMemory(t.Files());
  // This search also fills the cache, which gives the check after the rename an old answer that it
  // must not return.
  ASSERT_EQ(index.SmartSearch("viewer").at(0).Path, "C:\\Tools\\bin\\deep\\viewer.exe");

  index.UpsertEntry(entry("Kit", tools, 5, true));
  // Tools, bin, deep, viewer.exe, Other and readme.md. The rename reuses the slot, so nothing is
  // counted twice.
  EXPECT_EQ(index.GetFileCount(), 6);
  EXPECT_EQ(index.GetFileRefByPath("C:\\Kit\\bin\\deep\\viewer.exe"), deep);
  EXPECT_EQ(index.GetFileRefByPath("C:\\Tools\\bin\\deep\\viewer.exe"), std::nullopt);
  // The cached answer is stale now: the search sees the new path at once.
  EXPECT_EQ(index.SmartSearch("viewer").at(0).Path, "C:\\Kit\\bin\\deep\\viewer.exe");

  // Only the letter case changes: still a rename, and the records show it.
  index.UpsertEntry(entry("KIT", tools, 5, true));
  EXPECT_EQ(index.SmartSearch("viewer").at(0).Path, "C:\\KIT\\bin\\deep\\viewer.exe");
  EXPECT_EQ(index.GetFileRefByPath("c:\\kit\\BIN\\deep\\viewer.exe"), deep);
}

// Names that enter, change and leave take their folded forms with them, wherever
// their slot lies among the other folded ones.
TEST(FileIndexLive, FoldedNamesFollowRenamesAndInserts) {
  LogCapture logs;
  TreeBuilder t(PathStyle::Windows());
  t.Add("Docs/Ärger.txt");
  // An unaccented name between accented ones: when it gains an accent, its folded form has to go
  // in between those of its neighbours and not at the end.
  const std::uint64_t plain = t.Add("Docs/plain.txt").FileReference;
  const std::uint64_t cafe = t.Add("Docs/Café.md").FileReference;
  const std::uint64_t docs = t.Files()[0].FileReference;
  t.Add("Docs/Übung.pdf");
  FileIndex index(PathStyle::Windows());
  index.LoadFilesIntoMemory(t.Files());
  auto names = [&](std::string_view q) {
    std::vector<std::string> out;
    for (const FileInfo& f : index.SmartSearch(q)) out.push_back(f.Name);
    return out;
  };
  ASSERT_EQ(names("cafe"), std::vector<std::string>{"Café.md"});

  index.UpsertEntry(entry("Résumé.txt", plain, docs));  // an ASCII name gets an accent
  index.UpsertEntry(entry("cafe.md", cafe, docs));      // and an accented one loses it
  index.UpsertEntry(entry("Straße.md", 900, docs));     // a new one arrives
  EXPECT_EQ(names("resume"), std::vector<std::string>{"Résumé.txt"});
  EXPECT_EQ(names("café"), std::vector<std::string>{"cafe.md"});
  EXPECT_EQ(names("strasse"), std::vector<std::string>{"Straße.md"});
  // The neighbours on both sides must still answer, which would fail if an insertion or removal
  // had shifted folded names to the wrong slots.
  EXPECT_EQ(names("arger"), std::vector<std::string>{"Ärger.txt"});
  EXPECT_EQ(names("ubung"), std::vector<std::string>{"Übung.pdf"});
  index.UpsertEntry(entry("notes.txt", plain, docs));
  // The folded form has to leave with the accented name, or the renamed record would still answer
  // to it.
  EXPECT_TRUE(names("resume").empty());
  index.RemoveByReference(900);
  EXPECT_TRUE(names("strasse").empty());
}

TEST(FileIndexLive, MovedEntryChangesParentSet) {
  LogCapture logs;
  TreeBuilder t(PathStyle::Posix("/"));
  const std::uint64_t a = t.Add("a", true).FileReference;
  const std::uint64_t b = t.Add("b", true).FileReference;
  const FileInfo note = t.Add("a/note.md");
  FileIndex index(PathStyle::Posix("/"));
  index.LoadFilesIntoMemory(t.Files());

  // The name stays and only the parent differs, so the entry must be treated as a move and its old
  // key taken out.
  index.UpsertEntry(entry("note.md", note.FileReference, b));
  EXPECT_EQ(index.GetFileRefByPath("/b/note.md"), note.FileReference);
  EXPECT_EQ(index.GetFileRefByPath("/a/note.md"), std::nullopt);
  // a no longer has children: removing it takes only itself.
  index.RemoveByReference(a);
  EXPECT_EQ(index.GetFileCount(), 2);
  EXPECT_EQ(index.GetFileRefByPath("/b/note.md"), note.FileReference);
}

TEST(FileIndexLive, UnchangedNameAndParentKeepTheRecordsExtras) {
  LogCapture logs;
  FileInfo f = make("C:\\report.pdf", "report.pdf", 42, 5);
  f.IconPath = "pdf";
  f.Size = 1234;
  f.IconData = "data:image/png;base64,AA==";
  f.LaunchCount = 3;
  f.LastLaunched = 99;
  FileIndex index(PathStyle::Windows());
  index.LoadFilesIntoMemory({f});
  // An entry carries only name, references, attributes and time. Size, icon and launch data are
  // unknown to it, and the update must leave them as they are instead of resetting them.
  index.UpsertEntry(FileEntry{"report.pdf", 42, 5, kAttributeReadOnly, 777});
  const std::vector<FileInfo> found = index.SmartSearch("report");
  ASSERT_EQ(found.size(), 1u);
  FileInfo expected = f;
  expected.Attributes = kAttributeReadOnly;
  expected.ModTime = 777;
  EXPECT_EQ(found[0], expected);
}

// A removal is a diagnostic line only while the debug switch is on: over a real
// disk ordinary activity removes thousands of files.
TEST(FileIndexLive, RemovalLinesOnlyWithTheDebugSwitch) {
  for (bool on : {false, true}) {
    // A new capture for each pass, so lines of the first run cannot count in the second.
    LogCapture logs;
    DebugLines debug(on);
    const PathStyle style = PathStyle::Posix("/");
    TreeBuilder t(style);
    const std::uint64_t gone = t.Add("gone.txt").FileReference;
    t.Add("kept.txt");
    FileIndex index(style);
    index.LoadFilesIntoMemory(t.Files());
    index.RemoveByReference(gone);
    EXPECT_EQ(index.GetFileCount(), 1);
    EXPECT_EQ(std::count_if(logs.lines.begin(), logs.lines.end(),
                            [](const std::string& l) { return l.starts_with("[index] remove: "); }),
              on ? 1 : 0)
        << "debug " << on;
  }
}

TEST(FileIndexLive, RemovedSubtreeLeavesMemoryAndDatabaseAndNewEntriesAppend) {
  LogCapture logs;
  const PathStyle style = PathStyle::Posix("/");
  TempCache db(style);
  TreeBuilder t(style);
  const std::uint64_t dir = t.Add("work", true).FileReference;
  t.Add("work/a/b/c.txt");
  t.Add("work/a/d.txt");
  const std::uint64_t kept = t.Add("keep.txt").FileReference;
  FileIndex index(style);
  index.AttachCache(db.cache);
  ASSERT_TRUE(db.cache->BulkInsert(t.Files()).has_value());
  index.LoadFilesIntoMemory(t.Files());

  {
    DebugLines debug(true);
    // No batch is alive, so the rows are deleted before the call returns and can be checked right
    // after it.
    index.RemoveByReference(dir);
  }
  EXPECT_EQ(index.GetFileCount(), 1);
  EXPECT_TRUE(index.SmartSearch("c.txt").empty());
  EXPECT_EQ(db.rows(), std::set<std::uint64_t>{kept});
  // One line for each record removed: work, a, b, c.txt and d.txt.
  EXPECT_EQ(std::count_if(logs.lines.begin(), logs.lines.end(),
                          [](const std::string& l) { return l.starts_with("[index] remove: len=6 "); }),
            5);

  index.UpsertEntry(entry("new.txt", 900, 0));
  EXPECT_EQ(index.GetFileCount(), 2);
  EXPECT_EQ(index.GetFileRefByPath("/new.txt"), 900u);
  EXPECT_EQ(db.rows(), (std::set<std::uint64_t>{kept, 900}));
}

TEST(FileIndexLive, EntriesWithoutAPathStayOutOfTheRecords) {
  LogCapture logs;
  FileIndex index(PathStyle::Posix("/"));
  // Its own parent and without a path: it is remembered as an entry but gets no record.
  index.UpsertEntry(entry(".", 1, 1, true));
  index.UpsertEntry(entry("", 2, 0));
  EXPECT_EQ(index.GetFileCount(), 0);
  // A child of a path-less entry sits directly below the root.
  index.UpsertEntry(entry("x.txt", 3, 1));
  EXPECT_EQ(index.GetFileRefByPath("/x.txt"), 3u);
  // Both entries without a path are listed beside x.txt, although only x.txt has a record.
  EXPECT_EQ(index.LiveEntries().size(), 3u);
}

// A folder that loses its path (and so its record) stays its children's parent: they
// sit below the root meanwhile, follow it when it comes back under a new name, and
// leave with it. Its loaded children and one added later must all follow.
TEST(FileIndexLive, AFolderWithoutAPathKeepsItsChildren) {
  LogCapture logs;
  TreeBuilder t(PathStyle::Posix("/"));
  const std::uint64_t docs = t.Add("docs", true).FileReference;
  const std::uint64_t a = t.Add("docs/a.txt").FileReference;
  const std::uint64_t sub = t.Add("docs/sub", true).FileReference;
  const std::uint64_t b = t.Add("docs/sub/b.txt").FileReference;
  FileIndex index(PathStyle::Posix("/"));
  index.LoadFilesIntoMemory(t.Files());
  // This child arrives by a live update after the load, so it gets into the parent's child set by
  // another way than the loaded ones.
  index.UpsertEntry(entry("late.txt", 900, docs));

  index.UpsertEntry(entry("", docs, 0, true));
  // Five records before, and docs has lost its own: a.txt, sub, b.txt and late.txt remain.
  EXPECT_EQ(index.GetFileCount(), 4);
  EXPECT_EQ(index.GetFileRefByPath("/a.txt"), a);
  EXPECT_EQ(index.GetFileRefByPath("/late.txt"), 900u);
  EXPECT_EQ(index.GetFileRefByPath("/sub/b.txt"), b);

  // The folder is known only as a pathless entry now. It has to gain a record again and take its
  // children back from the root, with their old keys removed.
  index.UpsertEntry(entry("papers", docs, 0, true));
  EXPECT_EQ(index.GetFileRefByPath("/papers/a.txt"), a);
  EXPECT_EQ(index.GetFileRefByPath("/papers/late.txt"), 900u);
  EXPECT_EQ(index.GetFileRefByPath("/papers/sub/b.txt"), b);
  EXPECT_EQ(index.GetFileRefByPath("/a.txt"), std::nullopt);

  // The same one level down, then the whole tree goes at once.
  index.UpsertEntry(entry(".", sub, docs, true));
  EXPECT_EQ(index.GetFileRefByPath("/b.txt"), b);
  // The removal has to pass through sub, which has no record at this point, to reach b.txt below
  // it.
  index.RemoveByReference(docs);
  EXPECT_EQ(index.GetFileCount(), 0);
  // The record count alone would not notice a leftover pathless entry, but this list would.
  EXPECT_TRUE(index.LiveEntries().empty());
}

TEST(FileIndexLive, WriteBatchWritesEachReferencesLatestStateOnce) {
  LogCapture logs;
  const PathStyle style = PathStyle::Posix("/");
  TempCache db(style);
  FileIndex index(style);
  index.AttachCache(db.cache);
  {
    FileIndex::WriteBatch batch(index);
    index.UpsertEntry(entry("gone.txt", 1, 0));
    index.UpsertEntry(entry("kept.txt", 2, 0));
    index.RemoveByReference(1);
    // Until the batch ends the changes live only in memory, and the database still has no rows.
    EXPECT_TRUE(db.rows().empty());
  }
  // For reference 1 the later removal replaces the gathered insertion, so no row for it remains,
  // while reference 2 is stored.
  EXPECT_EQ(db.rows(), std::set<std::uint64_t>{2});
}

}  // namespace
}  // namespace quorvane::indexer
