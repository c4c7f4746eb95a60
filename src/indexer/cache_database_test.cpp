#include "indexer/cache_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "common/log.h"
#include "common/path_text.h"
#include "common/save_failures.h"
#include "common/testing/scratch_dir.h"
#include "common/thread_annotations.h"
#include "indexer/icon_extractor.h"
#include "platform/child_process.h"
#include "platform/fs.h"
#include "platform/testing/faulty_env.h"

namespace quorvane::indexer {
namespace {

namespace fs = std::filesystem;

FileInfo record(std::uint64_t ref, std::uint64_t parent, std::string name, bool dir = false) {
  FileInfo f;
  f.FileReference = ref;
  f.ParentReference = parent;
  f.Name = std::move(name);
  f.IsDir = dir;
  f.Attributes = dir ? kAttributeDirectory : 0x20;
  f.ModTime = FileTimeFromUnix(1700000000 + static_cast<std::int64_t>(ref));
  f.Size = static_cast<std::int64_t>(ref) * 3;
  return f;
}

// A tree of n records under the root: folders of 10 entries, 3 levels deep, refs
// 1000.. in creation order with parents before children.
std::vector<FileInfo> makeTree(std::size_t n, const std::string& tag = "f") {
  std::vector<FileInfo> out;
  std::vector<std::uint64_t> dirs = {0};
  for (std::size_t i = 0; out.size() < n; ++i) {
    std::uint64_t parent = dirs[i / 10 % dirs.size()];
    std::uint64_t ref = 1000 + out.size();
    bool dir = i % 7 == 0 && dirs.size() < n / 8;
    out.push_back(record(ref, parent, (dir ? "dir" : tag) + std::to_string(ref) + (dir ? "" : ".txt"), dir));
    if (dir) dirs.push_back(ref);
  }
  return out;
}

// The expected result of loading `records`: paths from the parent chain, icons set.
std::vector<FileInfo> withPaths(std::vector<FileInfo> records, const PathStyle& style) {
  std::unordered_map<std::uint64_t, const FileInfo*> byRef;
  for (const auto& r : records) byRef[r.FileReference] = &r;
  std::vector<FileInfo> out = records;
  for (auto& r : out) {
    std::string path = r.Name;
    for (auto p = byRef.find(r.ParentReference); p != byRef.end(); p = byRef.find(p->second->ParentReference)) {
      path = p->second->Name + style.Separator() + path;
    }
    r.Path = style.Root() + path;
    r.IconPath = GetFileExtensionIcon(r.Name, r.IsDir);
  }
  return out;
}

std::vector<FileInfo> byReference(std::vector<FileInfo> v) {
  std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.FileReference < b.FileReference; });
  return v;
}

class BinaryCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetSink([this](std::string_view line) { logs_.emplace_back(line); });
  }
  void TearDown() override { log::SetSink(nullptr); }

  std::unique_ptr<BinaryCache> open(PathStyle style = PathStyle::Windows()) {
    auto cache = BinaryCache::Open(dir_, std::move(style));
    EXPECT_TRUE(cache.has_value()) << cache.error().Text();
    return cache ? std::move(*cache) : nullptr;
  }

  bool logged(std::string_view text) const {
    return std::any_of(logs_.begin(), logs_.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  }

  // Runs SQL on the database file with a connection of its own.
  void sql(const char* text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(PathToUtf8(dir_ / "file_index.db").c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }

  // Reference → name of every committed row, read with a connection of its own.
  std::map<std::uint64_t, std::string> committedNames() {
    std::map<std::uint64_t, std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(PathToUtf8(dir_ / "file_index.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT file_reference, name FROM files", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
          rows[static_cast<std::uint64_t>(sqlite3_column_int64(st, 0))] =
              reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        }
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
  }

  // Opening the cache makes the folder.
  ScratchDir tmp_{"qv-binarycache"};
  const fs::path dir_ = tmp_.Path() / "cache";
  std::vector<std::string> logs_;
};

TEST_F(BinaryCacheTest, RecordsSurviveARestartWithPathsAndIcons) {
  const auto style = PathStyle::Windows();
  const auto records = makeTree(500);
  {
    auto cache = open();
    EXPECT_FALSE(cache->Exists());
    ASSERT_TRUE(cache->BulkInsert(records).has_value());
    EXPECT_TRUE(cache->Exists());
    ASSERT_TRUE(cache->Close().has_value());
  }
  const auto want = byReference(withPaths(records, style));

  auto cache = open();
  EXPECT_TRUE(cache->Exists());
  EXPECT_FALSE(cache->PathCacheExists());
  auto first = cache->LoadAll();
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(byReference(*first), want);
  EXPECT_TRUE(logged("No usable path cache available; reconstructing all paths"));
  EXPECT_FALSE(logged("[WARN]")) << "writing the path cache at the first cached start is routine";
  EXPECT_TRUE(cache->PathCacheExists());  // written by the first cached start
  ASSERT_TRUE(cache->Close().has_value());

  logs_.clear();
  cache = open();
  auto second = cache->LoadAll();
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_EQ(byReference(*second), want);
  EXPECT_TRUE(logged("Loaded 500 paths from cache"));
  EXPECT_FALSE(logged("econstruct"));
}

TEST_F(BinaryCacheTest, BulkInsertReportsProgressInFortiethSteps) {
  for (std::size_t n : {100, 30}) {
    SCOPED_TRACE(n);
    std::vector<ProgressEvent> events;
    auto cache = open();
    logs_.clear();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(cache->BulkInsert(makeTree(n), [&](ProgressEvent e) { events.push_back(e); }).has_value());
    // The log gets a progress line a second at most, however many steps the page hears of.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    EXPECT_LE(
        std::count_if(logs_.begin(), logs_.end(), [](const std::string& l) { return l.starts_with("Progress:"); }),
        seconds.count());
    std::vector<ProgressEvent> want;
    const auto total = static_cast<std::int64_t>(n);
    for (std::int64_t i = 2; n == 100 && i <= total; i += 2)
      want.push_back({"cache_save", "Writing SQLite cache", i, total, true});
    want.push_back({"cache_save", "SQLite cache written", total, total, true});
    EXPECT_EQ(events, want);
  }
}

// A trailing bulk save takes its place among the trailing changes: what was queued
// before it is replaced, what is queued after it is written over it, and its end
// is reported once, with its progress before it.
TEST_F(BinaryCacheTest, TrailingBulkSaveKeepsItsPlaceAmongQueuedChanges) {
  const auto records = makeTree(3000);
  auto cache = open();
  ASSERT_TRUE(cache->BulkInsert(makeTree(50, "old")).has_value());
  std::vector<FileInfo> before = {makeTree(50, "old")[10]};
  before.front().Name = "before.txt";
  ASSERT_TRUE(cache->WriteChanges(before, {}).has_value());

  Mutex mu;
  std::vector<ProgressEvent> events;
  std::vector<bool> ends;
  ASSERT_TRUE(cache
                  ->BulkInsertTrailing(
                      records,
                      [&](ProgressEvent e) {
                        MutexLock lock(mu);
                        events.push_back(std::move(e));
                      },
                      [&](const Status& saved) {
                        MutexLock lock(mu);
                        ends.push_back(saved.has_value());
                      })
                  .has_value());
  std::vector<FileInfo> after = {records[5]};
  after.front().Name = "after.txt";
  const std::vector<std::uint64_t> gone = {records[6].FileReference};
  ASSERT_TRUE(cache->WriteChanges(after, gone).has_value());
  ASSERT_TRUE(cache->Flush().has_value());

  {
    MutexLock lock(mu);
    EXPECT_EQ(ends, std::vector<bool>{true});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (ProgressEvent{"cache_save", "SQLite cache written", 3000, 3000, true}));
  }
  std::vector<FileInfo> want = records;
  want[5].Name = "after.txt";
  want.erase(want.begin() + 6);
  auto loaded = cache->LoadAll();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  EXPECT_EQ(byReference(*loaded), byReference(withPaths(want, PathStyle::Windows())));
}

TEST_F(BinaryCacheTest, FirstLoadReportsEveryStep) {
  {
    auto cache = open();
    ASSERT_TRUE(cache->BulkInsert(makeTree(40)).has_value());
  }
  std::vector<ProgressEvent> events;
  auto cache = open();
  ASSERT_TRUE(cache->LoadAll([&](ProgressEvent e) { events.push_back(e); }).has_value());
  std::vector<ProgressEvent> want = {{"cache_load", "Loading cache (40 entries)", 0, 40, true}};
  for (std::int64_t i = 2; i <= 40; i += 2) {
    want.push_back({"cache_load", "Loading cache... " + std::to_string(i) + " entries", i, 40, true});
  }
  want.push_back({"cache_load", "Loaded 40 cached entries", 40, 40, true});
  want.push_back({"path_rebuild", "Reconstructing 40 paths", 0, 40, true});
  for (std::int64_t i = 2; i <= 40; i += 2) {
    want.push_back({"path_rebuild", "Reconstructed " + std::to_string(i) + "/40 paths", i, 40, true});
  }
  want.push_back({"path_cache", "Rebuilding path cache", 0, 0, false});
  want.push_back({"path_cache", "Path cache refreshed", 0, 0, false});
  EXPECT_EQ(events, want);
}

TEST_F(BinaryCacheTest, IncompletePathCacheIsRebuiltOnlyPastTheThreshold) {
  const auto records = makeTree(1000);
  const auto want = byReference(withPaths(records, PathStyle::Windows()));
  for (std::size_t lacking : {5, 11}) {
    SCOPED_TRACE(lacking);
    logs_.clear();
    auto cache = open();
    ASSERT_TRUE(cache->BulkInsert(records).has_value());
    // A path cache written before the last entries existed.
    std::vector<FileInfo> older(records.begin(), records.end() - static_cast<std::ptrdiff_t>(lacking));
    ASSERT_TRUE(cache->BuildPathCache(older).has_value());
    auto loaded = cache->LoadAll();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    EXPECT_EQ(byReference(*loaded), want);
    EXPECT_TRUE(logged("[INFO] Reconstructing " + std::to_string(lacking) + " missing paths."));
    EXPECT_EQ(logged("rebuilding on disk"), lacking == 11);
    EXPECT_EQ(logged("skipping synchronous rebuild"), lacking == 5);
  }
}

// The path cache is rewritten during a load; on a full or failing disk the load
// still answers every path, and the earlier file stays until a later load succeeds.
TEST_F(BinaryCacheTest, AFullDiskOrAFailedSyncDuringAPathCacheRewriteKeepsTheEarlierFile) {
  using Fault = platform::FaultyEnv::Fault;
  const auto records = makeTree(1000);
  const auto want = byReference(withPaths(records, PathStyle::Windows()));
  const fs::path file = dir_ / "path_cache.bin";
  for (const auto& c : platform::kDiskFaults) {
    SCOPED_TRACE(c.says);
    logs_.clear();
    auto cache = open();
    platform::FaultyEnv env(dir_);
    cache->UseEnv(env);
    ASSERT_TRUE(cache->BulkInsert(records).has_value());
    // Written when most entries did not exist yet: the next load rewrites it.
    std::vector<FileInfo> older(records.begin(), records.begin() + 100);
    ASSERT_TRUE(cache->BuildPathCache(older).has_value());
    const std::string before = platform::ReadFile(file).value();

    env.Fail(c.fault);
    auto loaded = cache->LoadAll();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    EXPECT_EQ(byReference(*loaded), want);
    EXPECT_TRUE(logged("[WARN] Failed to rebuild path cache: "));
    EXPECT_TRUE(logged(c.says));
    EXPECT_EQ(platform::ReadFile(file).value(), before);
    EXPECT_FALSE(fs::exists(dir_ / "path_cache.bin.tmp"));

    env.Fail(Fault::kNone);
    loaded = cache->LoadAll();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    EXPECT_EQ(byReference(*loaded), want);
    auto rewritten = PathCache::Load(file);
    ASSERT_TRUE(rewritten.has_value()) << rewritten.error().Text();
    EXPECT_EQ((*rewritten)->Count(), records.size());
  }
}

// The path cache is a speed-up, never the truth: an entry renamed or moved since it
// was written, or a damaged byte, yields the path the parents give.
TEST_F(BinaryCacheTest, StaleOrDamagedCachedPathsAreNotTrusted) {
  auto records = makeTree(300);
  auto cache = open();
  ASSERT_TRUE(cache->BulkInsert(records).has_value());
  ASSERT_TRUE(cache->BuildPathCache(records).has_value());

  // A folder renamed, a file moved to another folder (live updates), and a file
  // whose reference was reused by a new file elsewhere.
  auto dir = std::find_if(records.begin() + 1, records.end(), [](auto& r) { return r.IsDir; });
  ASSERT_NE(dir, records.end());
  dir->Name = "renamed";
  records[5].ParentReference = dir->FileReference;
  records[9].Name = "reused.pdf";
  records[9].ParentReference = 0;
  const std::vector<FileInfo> changed = {*dir, records[5], records[9]};
  ASSERT_TRUE(cache->WriteChanges(changed, {}).has_value());
  auto loaded = cache->LoadAll();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  EXPECT_EQ(byReference(*loaded), byReference(withPaths(records, PathStyle::Windows())));
  ASSERT_TRUE(cache->Close().has_value());

  // Damage one path byte in the middle of the path data.
  std::string bytes;
  {
    std::ifstream in(dir_ / "path_cache.bin", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 16 + 16 * 300u);
  bytes[bytes.size() - 40] ^= 0x20;
  std::ofstream(dir_ / "path_cache.bin", std::ios::binary | std::ios::trunc) << bytes;
  cache = open();
  loaded = cache->LoadAll();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  EXPECT_EQ(byReference(*loaded), byReference(withPaths(records, PathStyle::Windows())));
}

TEST_F(BinaryCacheTest, PathsBuildFromTheParentsThatRemain) {
  struct Case {
    PathStyle style;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {PathStyle::Windows(), {"C:\\a", "C:\\a\\b", "C:\\orphan", "C:\\self", "C:\\x"}},
      {PathStyle::Posix(), {"/a", "/a/b", "/orphan", "/self", "/x"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    auto cache = open(c.style);
    // "orphan" has a parent whose row is gone; "self" is its own parent; "x" sits
    // below the volume root entry named ".", which is never a path element.
    std::vector<FileInfo> records = {record(1, 0, "a", true), record(2, 1, "b"), record(3, 99, "orphan"),
                                     record(4, 4, "self"),    record(5, 6, "x"), record(6, 6, ".", true)};
    ASSERT_TRUE(cache->BulkInsert(records).has_value());
    auto loaded = cache->LoadAll();
    ASSERT_TRUE(loaded.has_value());
    std::vector<std::string> paths;
    for (auto& r : byReference(*loaded)) paths.push_back(r.Path);
    paths.pop_back();  // the "." entry itself
    EXPECT_EQ(paths, c.want);
  }
}

TEST_F(BinaryCacheTest, SingleRowWritesAndDeletes) {
  auto cache = open();
  ASSERT_TRUE(cache->BulkInsert(makeTree(50)).has_value());
  const std::vector<FileInfo> changed = {record(1005, 0, "changed.md")};
  ASSERT_TRUE(cache->InsertFile(record(5000, 0, "new.txt")).has_value());
  ASSERT_TRUE(cache->WriteChanges(changed, {}).has_value());
  std::vector<std::uint64_t> gone = {1001, 1002, 1003, 1004, 424242};
  ASSERT_TRUE(cache->DeleteFiles(gone).has_value());
  auto loaded = cache->LoadAll();
  ASSERT_TRUE(loaded.has_value());
  auto rows = byReference(*loaded);
  ASSERT_EQ(rows.size(), 50u + 1 - 4);
  EXPECT_EQ(rows[0].FileReference, 1000u);
  EXPECT_EQ(rows[1].Path, "C:\\changed.md");
  EXPECT_EQ(rows[1].IconPath, "markdown");
  EXPECT_EQ(rows.back().Path, "C:\\new.txt");
}

// Changes trail their calls, yet land in call order: the last change of a
// reference is the row that stays, and closing commits what is still queued.
TEST_F(BinaryCacheTest, TrailingChangesAreCommittedInCallOrder) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> steps;  // a new name, or nullopt: delete the row
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"renamed twice", {"first.txt", "second.txt"}, "second.txt"},
      {"deleted, then written again", {std::nullopt, "back.txt"}, "back.txt"},
      {"written, then deleted", {"brief.txt", std::nullopt}, std::nullopt},
      {"deleted twice", {std::nullopt, std::nullopt}, std::nullopt},
  };
  auto cache = open();
  ASSERT_TRUE(cache->BulkInsert(makeTree(20)).has_value());
  for (std::size_t step = 0; step < 2; ++step) {
    for (std::uint64_t i = 0; i < std::size(cases); ++i) {
      const std::uint64_t ref = 1001 + i;
      if (const auto& name = cases[i].steps[step]) {
        const std::vector<FileInfo> row = {record(ref, 0, *name)};
        ASSERT_TRUE(cache->WriteChanges(row, {}).has_value());
      } else {
        const std::vector<std::uint64_t> gone = {ref};
        ASSERT_TRUE(cache->WriteChanges({}, gone).has_value());
      }
    }
  }
  ASSERT_TRUE(cache->Flush().has_value());
  auto rows = committedNames();
  for (std::uint64_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto row = rows.find(1001 + i);
    EXPECT_EQ(row == rows.end() ? std::nullopt : std::optional(row->second), cases[i].want);
  }
  EXPECT_EQ(rows.size(), 20u - 2);

  const std::vector<FileInfo> last = {record(1010, 0, "at-close.txt")};
  ASSERT_TRUE(cache->WriteChanges(last, {}).has_value());
  ASSERT_TRUE(cache->Close().has_value());
  EXPECT_EQ(committedNames()[1010], "at-close.txt");
}

// A disk that refuses every write fails each change the watcher sees: the log says
// so once, with the count, not once per file.
TEST_F(BinaryCacheTest, FailedTrailingWritesAreLoggedOncePerCauseWithTheirCount) {
  auto cache = open();
  ASSERT_TRUE(cache->BulkInsert(makeTree(20)).has_value());
  ProcessSaveFailures().Saved(kIndexCacheStore);  // nothing left over from another test
  std::vector<std::string> told;
  ProcessSaveFailures().SetSink([&](const SaveFailure& f) { told.push_back(f.store); });
  // Another connection holding the database's write lock refuses every write.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(PathToUtf8(dir_ / "file_index.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  logs_.clear();
  for (std::uint64_t i = 0; i < 300; ++i) {
    const std::vector<FileInfo> row = {record(2000 + i, 0, "new" + std::to_string(i) + ".txt")};
    ASSERT_TRUE(cache->WriteChanges(row, {}).has_value());
    ASSERT_FALSE(cache->Flush().has_value()) << i;
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_TRUE(cache->Close().has_value());
  ProcessSaveFailures().SetSink(nullptr);

  EXPECT_EQ(std::count_if(logs_.begin(), logs_.end(),
                          [](const std::string& l) { return l.starts_with("⚠ Failed to save file to cache: "); }),
            1);
  EXPECT_EQ(told, std::vector<std::string>{"index cache"});
  EXPECT_TRUE(ProcessSaveFailures().Failing(kIndexCacheStore)) << "the changes are lost until a full save";
  logs_.clear();
  ProcessSaveFailures().Summarize();
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_TRUE(logs_[0].starts_with("⚠ 300 failed saves of the index cache: ")) << logs_[0];
  ProcessSaveFailures().Saved(kIndexCacheStore);
}

TEST_F(BinaryCacheTest, UnusableDatabasesAreReplacedByAnEmptyOne) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* log;
  };
  const Case cases[] = {
      {"legacy path column",
       [&] {
         sql("CREATE TABLE files (file_reference INTEGER PRIMARY KEY, path TEXT); INSERT INTO files VALUES (1, 'x');");
       },
       "[WARN] Legacy cache schema detected; resetting cache database."},
      {"legacy icon_path column",
       [&] {
         sql("PRAGMA auto_vacuum=FULL; CREATE TABLE files (file_reference INTEGER PRIMARY KEY, parent_reference "
             "INTEGER, "
             "name TEXT, is_dir INTEGER, size INTEGER, mod_time INTEGER, attributes INTEGER, icon_path TEXT);"
             "INSERT INTO files VALUES (1, 0, 'a', 0, 0, 0, 0, 'x');");
       },
       "[WARN] Legacy cache schema detected; resetting cache database."},
      {"other columns",
       [&] {
         sql("PRAGMA auto_vacuum=FULL; CREATE TABLE files (id INTEGER, body TEXT); INSERT INTO files VALUES (1, 'x');");
       },
       "[WARN] Legacy cache schema detected; resetting cache database."},
      {"no auto-vacuum",
       [&] {
         sql("CREATE TABLE files (file_reference INTEGER PRIMARY KEY, parent_reference INTEGER NOT NULL, name TEXT NOT "
             "NULL, is_dir INTEGER NOT NULL, size INTEGER, mod_time INTEGER, attributes INTEGER);"
             "INSERT INTO files VALUES (1, 0, 'a', 0, 0, 0, 0);");
       },
       "[INFO] Database needs auto-vacuum enabled; rebuilding."},
      {"not a database", [&] { std::ofstream(dir_ / "file_index.db") << std::string(5000, 'Q'); },
       "[WARN] Cache database is unreadable (file is not a database); resetting cache database."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    logs_.clear();
    c.make();
    std::ofstream(dir_ / "path_cache.bin") << "stale";
    auto cache = open();
    ASSERT_NE(cache, nullptr);
    EXPECT_TRUE(logged(c.log));
    EXPECT_FALSE(cache->Exists());
    EXPECT_FALSE(cache->PathCacheExists());
    ASSERT_TRUE(cache->BulkInsert(makeTree(20)).has_value());
    ASSERT_TRUE(cache->Close().has_value());
    EXPECT_TRUE(open()->Exists());  // and the new one keeps its rows
  }
}

// The database carries the version of its layout. One of today's layout without
// the version (as written before it was kept) is kept and stamped, so nobody loses
// the cache on upgrading; one of another version or layout, or no database at all,
// is replaced by a new one that saves and loads.
TEST_F(BinaryCacheTest, DatabasesAreKeptOnlyInTheirOwnLayout) {
  const auto records = makeTree(20);
  const auto want = byReference(withPaths(records, PathStyle::Windows()));
  // A database as written before its version was kept: `schema`, then `records`
  // in its table, with or without their attributes.
  const auto unstamped = [&](const char* schema, bool attributes) {
    std::string script = fmt::format("PRAGMA auto_vacuum=FULL; {};", schema);
    for (const FileInfo& r : records) {
      script += fmt::format("INSERT INTO files VALUES ({}, {}, '{}', {}, {}, {}{});", r.FileReference,
                            r.ParentReference, r.Name, r.IsDir ? 1 : 0, r.Size, r.ModTime,
                            attributes ? fmt::format(", {}", r.Attributes) : std::string());
    }
    sql(script.c_str());
  };
  const auto saved = [&] {
    auto cache = open();
    ASSERT_TRUE(cache->BulkInsert(records).has_value());
    ASSERT_TRUE(cache->Close().has_value());
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    bool kept;
    const char* log;  // when replaced
  };
  const Case cases[] = {
      {"current", saved, true, nullptr},
      {"current, written before the version was kept",
       [&] {
         unstamped(
             "CREATE TABLE IF NOT EXISTS files ( file_reference INTEGER PRIMARY KEY, parent_reference INTEGER NOT "
             "NULL, name TEXT NOT NULL, is_dir INTEGER NOT NULL, size INTEGER, mod_time INTEGER, attributes "
             "INTEGER);CREATE INDEX IF NOT EXISTS idx_parent ON files(parent_reference);CREATE INDEX IF NOT EXISTS "
             "idx_name_lower ON files(LOWER(name))",
             true);
       },
       true, nullptr},
      {"older columns",
       [&] {
         unstamped(
             "CREATE TABLE files (file_reference INTEGER PRIMARY KEY, parent_reference INTEGER NOT NULL, name TEXT "
             "NOT NULL, is_dir INTEGER NOT NULL, size INTEGER, mod_time INTEGER)",
             false);
       },
       false, "[WARN] Legacy cache schema detected; resetting cache database."},
      {"newer version",
       [&] {
         saved();
         sql("PRAGMA user_version=2");
       },
       false, "[WARN] Cache database has schema version 2 (this program writes 1); resetting cache database."},
      {"another program's database",
       [&] {
         sql("PRAGMA auto_vacuum=FULL; CREATE TABLE notes (id INTEGER, body TEXT); INSERT INTO notes VALUES (1, 'x');");
       },
       false, "[WARN] Legacy cache schema detected; resetting cache database."},
      {"garbage bytes",
       [&] {
         std::mt19937 rng(7);
         std::string bytes(8192, '\0');
         for (char& b : bytes) b = static_cast<char>(rng());
         std::ofstream(dir_ / "file_index.db", std::ios::binary) << bytes;
       },
       false, "[WARN] Cache database is unreadable (file is not a database); resetting cache database."},
      {"empty file", [&] { std::ofstream(dir_ / "file_index.db").flush(); }, false, nullptr},
  };
  const auto version = [&] {
    sqlite3* db = nullptr;
    std::int64_t v = -1;
    if (sqlite3_open_v2(PathToUtf8(dir_ / "file_index.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return v;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    c.make();
    std::ofstream(dir_ / "path_cache.bin") << "stale";
    logs_.clear();
    {
      auto cache = open();
      ASSERT_NE(cache, nullptr);
      EXPECT_EQ(version(), 1);
      EXPECT_EQ(cache->Exists(), c.kept);
      if (c.log != nullptr) {
        EXPECT_TRUE(logged(c.log));
        EXPECT_FALSE(cache->PathCacheExists()) << "removed with the database";
      } else {
        EXPECT_FALSE(logged("resetting cache database")) << "nothing to replace";
        EXPECT_TRUE(cache->PathCacheExists());
      }
      if (!c.kept) {
        ASSERT_TRUE(cache->BulkInsert(records).has_value());
      }
      ASSERT_TRUE(cache->Close().has_value());
    }
    logs_.clear();
    auto cache = open();
    EXPECT_FALSE(logged("resetting cache database")) << "kept from now on";
    auto loaded = cache->LoadAll();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    EXPECT_EQ(byReference(*loaded), want);
  }
}

// A file cut short or overwritten with garbage is either found out (the load fails
// and the cache starts over empty) or still yields every record: never part of them.
TEST_F(BinaryCacheTest, TruncatedOrDamagedDatabaseIsNeverHalfLoaded) {
  const auto records = makeTree(20000);
  const auto want = byReference(withPaths(records, PathStyle::Windows()));
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"truncated", [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) * 6 / 10); }},
      {"pages overwritten",
       [](const fs::path& db) {
         std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(static_cast<std::streamoff>(fs::file_size(db) / 3));
         f << std::string(3 * 4096, '\xA5');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    {
      auto cache = open();
      ASSERT_TRUE(cache->BulkInsert(records).has_value());
    }
    c.damage(dir_ / "file_index.db");
    auto cache = open();
    ASSERT_NE(cache, nullptr);
    if (!cache->Exists()) continue;  // found out already
    auto loaded = cache->LoadAll();
    if (loaded) {
      EXPECT_EQ(byReference(*loaded), want);
      continue;
    }
    // Found out while loading: the cache is empty and usable again.
    EXPECT_TRUE(logged("[WARN] Cache database is corrupt; resetting cache database."));
    EXPECT_FALSE(cache->Exists());
    ASSERT_TRUE(cache->BulkInsert(records).has_value());
    auto again = cache->LoadAll();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->size(), records.size());
  }
}

// A large table is read in two halves over two connections: the halves meet
// without a gap or an overlap, progress still counts up to the whole, and damage
// in the half read beside the caller fails the load as a whole.
TEST_F(BinaryCacheTest, LargeCacheIsReadInTwoHalvesAsOne) {
  const auto records = makeTree(static_cast<std::size_t>(BinaryCache::kParallelLoadRows) + 1001);
  const auto want = byReference(withPaths(records, PathStyle::Windows()));
  {
    auto cache = open();
    ASSERT_TRUE(cache->BulkInsert(records).has_value());
  }
  {
    auto cache = open();
    std::vector<std::int64_t> counts;
    auto loaded = cache->LoadAll([&](const ProgressEvent& e) {
      if (e.Phase == phase::kCacheLoad) counts.push_back(e.Current);
    });
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    EXPECT_EQ(*loaded, want);  // in reference order, as the table keeps them
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), static_cast<std::int64_t>(records.size()));
  }

  {
    std::fstream f(dir_ / "file_index.db", std::ios::in | std::ios::out | std::ios::binary);
    const auto size = fs::file_size(dir_ / "file_index.db");
    f.seekp(static_cast<std::streamoff>(size * 3 / 10));  // table pages of the upper half
    f << std::string(8 * 4096, '\xA5');
  }
  auto cache = open();
  ASSERT_NE(cache, nullptr);
  if (!cache->Exists()) return;  // found out already
  auto loaded = cache->LoadAll();
  if (loaded) {
    EXPECT_EQ(*loaded, want);
  } else {
    EXPECT_TRUE(logged("[WARN] Cache database is corrupt; resetting cache database."));
    EXPECT_FALSE(cache->Exists());
  }
}

// Linux only: which files the process maps is read from /proc, and killing a writer at
// an arbitrary moment needs a copy of the process to kill (fork).
#if defined(__linux__)
// Whether this process maps a file whose name ends with `name`.
bool mapped(std::string_view name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.ends_with(name)) return true;
  }
  return false;
}

// The cache files are read to load the index; their pages must not stay in the
// process afterwards, nor after a large write, and later reads map them again.
TEST_F(BinaryCacheTest, NoFilePagesStayMappedAfterALoadOrALargeWrite) {
  const auto records = makeTree(3000);
  const auto want = byReference(withPaths(records, PathStyle::Windows()));
  auto cache = open();
  ASSERT_TRUE(cache->BulkInsert(records).has_value());
  EXPECT_FALSE(mapped("file_index.db")) << "after the bulk insert";
  for (const char* run : {"first load (writes the path cache)", "load from the path cache"}) {
    auto loaded = cache->LoadAll();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    EXPECT_EQ(byReference(*loaded), want) << run;
    EXPECT_FALSE(mapped("path_cache.bin")) << run;
    EXPECT_FALSE(mapped("file_index.db")) << run;
  }
  EXPECT_TRUE(logged("Loaded 3000 paths from cache"));

  std::vector<FileInfo> renamed(records.begin(), records.begin() + BinaryCache::kLargeWriteRows);
  for (FileInfo& r : renamed) r.Name += ".new";
  ASSERT_TRUE(cache->WriteChanges(renamed, {}).has_value());
  ASSERT_TRUE(cache->Flush().has_value());
  EXPECT_FALSE(mapped("file_index.db")) << "after a large write";
  const std::vector<std::uint64_t> last = {records.back().FileReference};
  ASSERT_TRUE(cache->DeleteFiles(last).has_value());

  auto loaded = cache->LoadAll();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  ASSERT_EQ(loaded->size(), records.size() - 1);
  EXPECT_EQ(byReference(*loaded).front().Name, renamed.front().Name);
}

// A write killed at any moment leaves the old rows or all new rows, never a mix;
// a bulk save may also leave no rows (the next start scans again). A change
// committed before the kill is never lost.
TEST_F(BinaryCacheTest, KilledWriteNeverLeavesAPartialSet) {
  struct Case {
    const char* name;
    std::vector<FileInfo> oldSet;
    std::vector<FileInfo> newSet;
    // The write the child is killed in, from the old set to the new one.
    std::function<bool(BinaryCache&, const std::vector<FileInfo>&)> write;
    bool mayEmpty;
  };
  std::vector<FileInfo> renamed = makeTree(20000, "old");
  for (FileInfo& r : renamed) r.Name = "new" + r.Name;
  const Case cases[] = {
      {"bulk save", makeTree(3000, "old"), makeTree(60000, "new"),
       [](BinaryCache& cache, const std::vector<FileInfo>& rows) { return cache.BulkInsert(rows).has_value(); }, true},
      {"trailing bulk save", makeTree(3000, "old"), makeTree(60000, "new"),
       [](BinaryCache& cache, const std::vector<FileInfo>& rows) {
         return cache.BulkInsertTrailing(rows).has_value() && cache.Flush().has_value();
       },
       true},
      {"trailing change", makeTree(20000, "old"), renamed,
       [](BinaryCache& cache, const std::vector<FileInfo>& rows) {
         return cache.WriteChanges(rows, {}).has_value() && cache.Flush().has_value();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Committed before each child starts: the first record renamed.
    std::vector<FileInfo> saved = {c.oldSet.front()};
    saved.front().Name = "saved.txt";
    std::vector<FileInfo> oldRows = c.oldSet;
    oldRows.front().Name = "saved.txt";
    const auto wantOld = byReference(withPaths(oldRows, PathStyle::Windows()));
    const auto wantNew = byReference(withPaths(c.newSet, PathStyle::Windows()));
    const auto prepare = [&] {
      fs::remove_all(dir_);
      auto cache = open();
      return cache && cache->BulkInsert(c.oldSet) && cache->WriteChanges(saved, {}) && cache->Flush();
    };

    const fs::path database = dir_ / "file_index.db";
    const fs::path rollback = dir_ / "file_index.db-journal";
    std::mt19937_64 rng(::testing::UnitTest::GetInstance()->random_seed());

    int sawOld = 0, sawNew = 0, sawNone = 0;
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(prepare());
      // The child dies once its write's rollback journal holds a number of bytes drawn
      // at random, up to twice the old database's size: somewhere inside the
      // transaction, or never when the write ends first. Whatever the moment, the outcome holds.
      std::uniform_int_distribution<std::uintmax_t> killAt(0, 2 * fs::file_size(database));
      const std::uintmax_t journalBytes = killAt(rng);
      auto child = platform::ForkedChild::Start([&] {
        std::jthread killer([&](std::stop_token stop) {
          std::error_code ec;
          while (!stop.stop_requested()) {
            const std::uintmax_t size = fs::file_size(rollback, ec);
            if (!ec && size >= journalBytes) std::raise(SIGKILL);
            std::this_thread::yield();
          }
        });
        auto cache = BinaryCache::Open(dir_, PathStyle::Windows());
        return cache && c.write(**cache, c.newSet) ? 0 : 1;
      });
      ASSERT_TRUE(child.has_value()) << child.error().Text();
      child->Wait();

      auto cache = open();
      ASSERT_NE(cache, nullptr);
      if (!cache->Exists()) {
        EXPECT_TRUE(c.mayEmpty);
        ++sawNone;
        continue;
      }
      auto loaded = cache->LoadAll();
      ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
      auto got = byReference(*loaded);
      if (got.size() == wantOld.size() && got.front().Name == "saved.txt") {
        EXPECT_EQ(got, wantOld);
        ++sawOld;
      } else {
        EXPECT_EQ(got, wantNew);
        ++sawNew;
      }
    }
    RecordProperty(std::string(c.name) + " old_new_none",
                   std::to_string(sawOld) + "/" + std::to_string(sawNew) + "/" + std::to_string(sawNone));
  }
}
#endif

}  // namespace
}  // namespace quorvane::indexer
