// The SQLite store of the cached records: opening and checking the database, bulk
// and trailing writes, reading every row, and the saved journal position.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "common/log.h"
#include "common/path_text.h"
#include "common/save_failures.h"
#include "indexer/cache_database.h"
#include "indexer/sqlite_statement.h"
#include "platform/fs.h"

namespace quorvane::indexer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string since(Clock::time_point start) { return log::Duration(Clock::now() - start); }

// The layout of the database, kept in its user_version. A database stamped with
// another one is thrown away and created anew; raise it whenever the table or its
// indexes change.
constexpr std::int64_t kSchemaVersion = 1;

// The columns of `files` in table order: how each is declared, and how a record's
// field is bound to it and read from it. Every statement on the table is made from
// this list.
struct Column {
  const char* name;
  const char* declaration;
  void (*bind)(Statement& stmt, int index, const FileInfo& r);
  void (*read)(const Statement& stmt, int column, FileInfo& r);
};

constexpr Column kColumns[] = {
    {"file_reference", "INTEGER PRIMARY KEY",
     [](Statement& s, int i, const FileInfo& r) { s.Bind(i, static_cast<std::int64_t>(r.FileReference)); },
     [](const Statement& s, int c, FileInfo& r) { r.FileReference = static_cast<std::uint64_t>(s.Int64(c)); }},
    {"parent_reference", "INTEGER NOT NULL",
     [](Statement& s, int i, const FileInfo& r) { s.Bind(i, static_cast<std::int64_t>(r.ParentReference)); },
     [](const Statement& s, int c, FileInfo& r) { r.ParentReference = static_cast<std::uint64_t>(s.Int64(c)); }},
    {"name", "TEXT NOT NULL", [](Statement& s, int i, const FileInfo& r) { s.Bind(i, std::string_view(r.Name)); },
     [](const Statement& s, int c, FileInfo& r) { r.Name = s.Text(c); }},
    {"is_dir", "INTEGER NOT NULL", [](Statement& s, int i, const FileInfo& r) { s.Bind(i, r.IsDir ? 1 : 0); },
     [](const Statement& s, int c, FileInfo& r) { r.IsDir = s.Int64(c) == 1; }},
    {"size", "INTEGER", [](Statement& s, int i, const FileInfo& r) { s.Bind(i, r.Size); },
     [](const Statement& s, int c, FileInfo& r) { r.Size = s.Int64(c); }},
    {"mod_time", "INTEGER", [](Statement& s, int i, const FileInfo& r) { s.Bind(i, r.ModTime); },
     [](const Statement& s, int c, FileInfo& r) { r.ModTime = s.Int64(c); }},
    {"attributes", "INTEGER",
     [](Statement& s, int i, const FileInfo& r) { s.Bind(i, static_cast<std::int64_t>(r.Attributes)); },
     [](const Statement& s, int c, FileInfo& r) { r.Attributes = static_cast<std::uint32_t>(s.Int64(c)); }},
};

// The indexes of `files`: made with the table, and dropped and made again around a
// bulk insert, which is faster than keeping them up to date row by row.
struct TableIndex {
  const char* name;
  const char* on;
  const char* what;  // for the error texts
};

constexpr TableIndex kIndexes[] = {
    {"idx_parent", "files(parent_reference)", "parent"},
    {"idx_name_lower", "files(LOWER(name))", "name"},
};

std::string createIndexSql(const TableIndex& index) {
  return fmt::format("CREATE INDEX IF NOT EXISTS {} ON {}", index.name, index.on);
}

// The statements on the table, made once from the column list.
struct TableSql {
  std::string schema;       // the table and its indexes
  std::string insert;       // one row, of a bulk insert
  std::string replace;      // one row, replacing the row of its reference
  std::string selectRange;  // the rows with ?1 <= file_reference <= ?2
};

const TableSql& tableSql() {
  static const TableSql sql = [] {
    std::string declarations, names, parameters;
    for (const Column& c : kColumns) {
      const char* comma = names.empty() ? "" : ", ";
      declarations += fmt::format("{}{} {}", comma, c.name, c.declaration);
      names += fmt::format("{}{}", comma, c.name);
      parameters += fmt::format("{}?", comma);
    }
    TableSql made;
    made.schema = fmt::format("CREATE TABLE IF NOT EXISTS files ({});", declarations);
    for (const TableIndex& index : kIndexes) made.schema += createIndexSql(index) + ";";
    made.insert = fmt::format("INSERT INTO files ({}) VALUES ({})", names, parameters);
    made.replace = fmt::format("INSERT OR REPLACE INTO files ({}) VALUES ({})", names, parameters);
    made.selectRange = fmt::format("SELECT {} FROM files WHERE file_reference BETWEEN ?1 AND ?2", names);
    return made;
  }();
  return sql;
}

// Binds a record to the parameters of an insert made from the column list; the
// record must outlive the statement's run.
void bindRow(Statement& insert, const FileInfo& r) {
  for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) kColumns[i].bind(insert, i + 1, r);
}

void readRow(const Statement& select, FileInfo& r) {
  for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) kColumns[i].read(select, i, r);
}

bool isCorruption(int code) {
  code &= 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// The SQLite code of the connection's last failure.
int errorCode(sqlite3* db) { return db == nullptr ? SQLITE_MISUSE : sqlite3_extended_errcode(db); }

// The outcome of reading rows: SQLITE_DONE, or the failing code with its message.
struct RowRead {
  int code = SQLITE_DONE;
  bool prepared = true;  // false: the query itself could not be made
  std::string error;
};

RowRead rowFailure(sqlite3* db, bool prepared, const Error& error) { return {errorCode(db), prepared, error.Text()}; }

// References as SQLite keeps them (signed): every row lies between these two.
constexpr std::int64_t kFirstReference = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLastReference = std::numeric_limits<std::int64_t>::max();

// Appends the rows with first <= file_reference <= last in reference order,
// calling onRow after each.
template <class OnRow>
RowRead readFileRows(sqlite3* db, std::int64_t first, std::int64_t last, std::vector<FileInfo>& out, OnRow&& onRow) {
  auto query = Statement::Prepare(db, tableSql().selectRange);
  if (!query) return rowFailure(db, false, query.error());
  query->Bind(1, first);
  query->Bind(2, last);
  Expected<bool> row;
  while ((row = query->Step()) && *row) {
    readRow(*query, out.emplace_back());
    onRow();
  }
  return row ? RowRead{} : rowFailure(db, true, row.error());
}

struct ConnectionCloser {
  // Closes once the statements made on it are finalized.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// A read-only connection of its own for reading beside the cache's; null when it
// cannot be made.
Connection openReader(const fs::path& file) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(PathToUtf8(file).c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) return nullptr;
  (void)ExecAll(raw, "PRAGMA mmap_size=512000000");
  return db;
}

// The reference the upper half of a table of `count` rows starts at.
std::optional<std::int64_t> middleReference(sqlite3* db, std::int64_t count) {
  auto query = Statement::Prepare(db, "SELECT file_reference FROM files ORDER BY file_reference LIMIT 1 OFFSET ?1");
  if (!query) return std::nullopt;
  query->Bind(1, count / 2);
  auto row = query->Step();
  if (!row || !*row) return std::nullopt;
  return query->Int64(0);
}

}  // namespace

BinaryCache::BinaryCache(fs::path dir, PathStyle style)
    : filePath_(dir / "file_index.db"), pathCachePath_(dir / "path_cache.bin"), style_(std::move(style)) {}

BinaryCache::~BinaryCache() { (void)Close(); }

Expected<std::unique_ptr<BinaryCache>> NewBinaryCache(PathStyle style) {
  auto dir = platform::IndexCacheDir();
  if (!dir) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if ((xdg == nullptr || *xdg != '/') && !platform::HomeDir()) {
      return Fail("unable to determine user home directory for cache storage");
    }
    return Fail("failed to create cache directory", dir.error());
  }
  return BinaryCache::Open(*dir, std::move(style));
}

Expected<std::unique_ptr<BinaryCache>> BinaryCache::Open(const fs::path& dir, PathStyle style) {
  if (auto made = platform::CreatePrivateDir(dir); !made) return Fail("failed to create cache directory", made.error());
  std::unique_ptr<BinaryCache> cache(new BinaryCache(dir, std::move(style)));
  log::Printf("Cache location: {}", PathToUtf8(cache->filePath_));
  log::Printf("Path cache location: {}", PathToUtf8(cache->pathCachePath_));
  {
    BinaryCache& opened = *cache;
    MutexLock lock(opened.mu_);
    if (auto st = opened.openDatabase(); !st) return Fail(st.error());
  }
  return cache;
}

Error BinaryCache::failed(Error error) {
  lastCode_ = errorCode(db_);
  return error;
}

Status BinaryCache::exec(std::string_view sql) {
  if (auto st = ExecAll(db_, sql); !st) return Fail(failed(st.error()));
  return {};
}

Expected<std::int64_t> BinaryCache::queryCount() {
  auto count = QueryInt64(db_, "SELECT COUNT(*) FROM files");
  if (!count) return Fail(failed(count.error()));
  return count->value_or(0);
}

Status BinaryCache::openDatabase() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // SQLite creates its journal with the database's mode: a private database keeps both private.
    if (auto st = platform::CreatePrivateFile(filePath_); !st) return Fail("failed to open database", st.error());
    int rc = sqlite3_open_v2(PathToUtf8(filePath_).c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      Error err = db_ != nullptr ? Error(sqlite3_errmsg(db_)) : Error(sqlite3_errstr(rc));
      sqlite3_close(db_);
      db_ = nullptr;
      return Fail("failed to open database", err);
    }
    const Verdict verdict = checkDatabaseCompatibility();
    if (verdict.compatibility == Compatibility::kUsable) {
      if (auto st = configure(); !st) {
        (void)closeDatabase();
        return st;
      }
      std::string schema = tableSql().schema;
      if (verdict.stamp) schema += fmt::format("PRAGMA user_version={};", kSchemaVersion);
      if (auto st = exec(schema); !st) {
        Error err = st.error();
        (void)closeDatabase();
        return Fail("failed to create schema", err);
      }
      return {};
    }
    (void)closeDatabase();
    switch (verdict.compatibility) {
      case Compatibility::kLegacy:
        log::Printf("[WARN] Legacy cache schema detected; resetting cache database.");
        break;
      case Compatibility::kNewer:
        log::Printf("[WARN] Cache database has schema version {} (this program writes {}); resetting cache database.",
                    verdict.reason, kSchemaVersion);
        break;
      case Compatibility::kNeedsVacuum:
        log::Printf("[INFO] Database needs auto-vacuum enabled; rebuilding.");
        break;
      default:
        log::Printf("[WARN] Cache database is unreadable ({}); resetting cache database.", verdict.reason);
        break;
    }
    if (auto st = removeFiles(); !st) return st;
  }
  return Fail("failed to initialise cache database");
}

BinaryCache::Verdict BinaryCache::checkDatabaseCompatibility() {
  // Errors other than "this is no (intact) database" leave the verdict to the
  // statements that follow, as an unknown condition is no reason to drop the cache
  // (nor to stamp a version on it).
  auto unknown = [&](const Error& err) QV_REQUIRES(mu_) -> Verdict {
    (void)failed(err);
    if (!isCorruption(lastCode_)) return {Compatibility::kUsable};
    return {Compatibility::kUnreadable, false, err.Text()};
  };
  auto read = QueryInt64(db_, "PRAGMA user_version");
  if (!read) return unknown(read.error());
  const std::int64_t version = read->value_or(0);
  if (version > kSchemaVersion) return {Compatibility::kNewer, false, std::to_string(version)};
  if (version != 0 && version != kSchemaVersion) return {Compatibility::kLegacy};
  if (version == 0) {
    // A new database, or one written before the layout carried its version: told
    // by its columns.
    auto objects = QueryInt64(db_, "SELECT COUNT(*) FROM sqlite_master");
    if (!objects) return unknown(objects.error());
    if (objects->value_or(0) == 0) return {Compatibility::kUsable, true};
    auto info = Statement::Prepare(db_, "PRAGMA table_info(files)");
    if (!info) return unknown(info.error());
    std::size_t found = 0;
    bool legacy = false;
    Expected<bool> row;
    while ((row = info->Step()) && *row) {
      const std::string column = info->Text(1);
      if (column == "path" || column == "icon_path") legacy = true;
      if (std::any_of(std::begin(kColumns), std::end(kColumns), [&](const Column& c) { return column == c.name; })) {
        ++found;
      }
    }
    if (!row) return unknown(row.error());
    // A table lacking one of our columns cannot be read or written either; without
    // `files` at all, the database is not one of ours.
    if (legacy || found != std::size(kColumns)) return {Compatibility::kLegacy};
  }

  auto vacuum = QueryInt64(db_, "PRAGMA auto_vacuum");
  if (!vacuum) return unknown(vacuum.error());
  if (vacuum->value_or(1) == 0) return {Compatibility::kNeedsVacuum};
  return {Compatibility::kUsable, version == 0};
}

Status BinaryCache::configure() {
  if (auto st = exec("PRAGMA auto_vacuum=FULL"); !st) return Fail("failed to set auto_vacuum mode", st.error());
  if (auto st = exec("PRAGMA journal_mode=DELETE"); !st) return Fail("failed to set journal mode", st.error());
  if (auto st = exec("PRAGMA synchronous=NORMAL"); !st) return Fail("failed to set synchronous mode", st.error());
  if (auto st = exec("PRAGMA cache_size=-131072"); !st) {
    log::Debugf("[DEBUG] Failed to set cache_size pragma: {}", st.error());
  }
  if (auto st = exec("PRAGMA temp_store=MEMORY"); !st) {
    log::Debugf("[DEBUG] Failed to set temp_store pragma: {}", st.error());
  }
  if (auto st = exec("PRAGMA mmap_size=512000000"); !st) {
    log::Debugf("[DEBUG] Failed to set mmap_size pragma: {}", st.error());
  }
  return {};
}

Status BinaryCache::closeDatabase() {
  insertStmt_ = Statement();
  deleteStmt_ = Statement();
  if (db_ == nullptr) return {};
  sqlite3* db = std::exchange(db_, nullptr);
  if (sqlite3_close(db) != SQLITE_OK) {
    Error err(sqlite3_errmsg(db));
    sqlite3_close_v2(db);  // released once nothing uses it any more
    return Fail(err);
  }
  return {};
}

Status BinaryCache::removeFiles() {
  std::error_code ec;
  // A journal left by a killed process must not be replayed into the new database.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::path side = filePath_;
    side += suffix;
    fs::remove(side, ec);
  }
  if (fs::remove(filePath_, ec); ec) {
    return Fail("failed to remove cache database", Error(PathToUtf8(filePath_) + ": " + ec.message()));
  }
  if (fs::remove(pathCachePath_, ec); ec) {
    log::Debugf("[DEBUG] Unable to remove path cache: {}", PathToUtf8(pathCachePath_) + ": " + ec.message());
  }
  return {};
}

void BinaryCache::resetIfCorrupt() {
  if (!isCorruption(std::exchange(lastCode_, 0))) return;
  log::Printf("[WARN] Cache database is corrupt; resetting cache database.");
  closePathCache();
  (void)closeDatabase();
  Status st = removeFiles();
  if (st) st = openDatabase();
  if (!st) log::Printf("[WARN] Failed to recreate cache database: {}", st.error());
}

bool BinaryCache::Exists() {
  MutexLock lock(mu_);
  (void)commitQueuedLocked();
  std::error_code ec;
  (void)fs::status(filePath_, ec);
  if (ec) {
    log::Debugf("[DEBUG] Cache file stat failed: {}", PathToUtf8(filePath_) + ": " + ec.message());
    return false;
  }
  if (db_ == nullptr) {
    log::Debugf("[DEBUG] Database is not open");
    return false;
  }
  auto count = queryCount();
  if (!count) {
    log::Debugf("[DEBUG] Failed to query row count: {}", count.error());
    resetIfCorrupt();
    return false;
  }
  log::Debugf("[DEBUG] Cache has {} files", *count);
  return *count > 0;
}

Status BinaryCache::BulkInsert(std::span<const FileInfo> records, const ProgressReporter& reporter) {
  MutexLock lock(mu_);
  (void)commitQueuedLocked();
  return bulkInsertLocked(records, reporter);
}

Status BinaryCache::BulkInsertTrailing(std::vector<FileInfo> records, ProgressReporter reporter,
                                       std::function<void(const Status&)> whenWritten) {
  for (FileInfo& r : records) {
    r.Path = std::string();
    r.IconPath = std::string();
    r.IconData = std::string();
  }
  Change change;
  change.store = std::move(records);
  change.replaceAll = true;
  change.reporter = std::move(reporter);
  change.whenWritten = std::move(whenWritten);
  if (enqueue(change)) return {};
  MutexLock lock(mu_);
  (void)commitQueuedLocked();
  Status saved = bulkInsertLocked(change.store, change.reporter);
  if (change.whenWritten) change.whenWritten(saved);
  return saved;
}

Status BinaryCache::bulkInsertLocked(std::span<const FileInfo> records, const ProgressReporter& reporter) {
  auto start = Clock::now();
  const auto n = static_cast<std::int64_t>(records.size());
  log::Printf("Starting optimized bulk insert of {} files...", n);
  closePathCache();

  auto fail = [&](std::string text, Error cause) QV_REQUIRES(mu_) -> Status {
    if (db_ != nullptr && !sqlite3_get_autocommit(db_)) (void)exec("ROLLBACK");
    resetIfCorrupt();
    return Fail(std::move(text), std::move(cause));
  };
  // Each on its own: a crash after any of them leaves an empty table (scanned
  // again on the next start) or one without indexes (recreated when opening).
  log::Printf("Preparing database for bulk insert...");
  if (auto st = exec("DELETE FROM files"); !st) return fail("failed to clear existing data", st.error());
  for (const TableIndex& index : kIndexes) {
    if (auto st = exec(fmt::format("DROP INDEX IF EXISTS {}", index.name)); !st) {
      return fail(fmt::format("failed to drop {} index", index.what), st.error());
    }
  }

  if (auto st = exec("BEGIN"); !st) return fail("failed to begin transaction", st.error());
  log::Printf("Inserting files into database...");
  auto insert = Statement::Prepare(db_, tableSql().insert);
  if (!insert) return fail("failed to prepare statement", failed(insert.error()));
  const std::int64_t step = n / 40 > 0 ? n / 40 : 500;
  // The page hears of every step; the log of one a second at most.
  log::Throttle progressLine(std::chrono::seconds(1));
  for (std::int64_t i = 0; i < n; ++i) {
    bindRow(*insert, records[static_cast<std::size_t>(i)]);
    if (auto st = insert->Run(); !st) {
      Error err = failed(st.error());
      *insert = Statement();  // finalized first: a corrupt database is closed and removed
      return fail(fmt::format("failed to insert file at index {}", i), err);
    }
    if ((i + 1) % step == 0) {
      if (progressLine.Due()) {
        log::Printf("Progress: {}/{} files ({:.1f}%)", i + 1, n,
                    100.0 * static_cast<double>(i + 1) / static_cast<double>(n));
      }
      Report(reporter, phase::kCacheSave, "Writing SQLite cache", i + 1, n, true);
    }
  }
  *insert = Statement();
  Report(reporter, phase::kCacheSave, "SQLite cache written", n, n, true);

  log::Printf("Committing transaction...");
  if (auto st = exec("COMMIT"); !st) return fail("failed to commit transaction", st.error());

  log::Printf("Rebuilding indexes (this improves query performance)...");
  for (const TableIndex& index : kIndexes) {
    if (auto st = exec(createIndexSql(index)); !st) {
      return fail(fmt::format("failed to create {} index", index.what), st.error());
    }
  }
  log::Printf("[OK] Bulk inserted {} files into cache in {}", n, since(start));
  releaseMemory();
  return {};
}

Status BinaryCache::prepareOnce(Statement& stmt, const std::string& sql) {
  if (stmt) return {};
  auto made = Statement::Prepare(db_, sql);
  if (!made) {
    Error err = failed(made.error());
    resetIfCorrupt();
    return Fail(err);
  }
  stmt = std::move(*made);
  return {};
}

Status BinaryCache::runOnce(Statement& stmt) {
  if (auto st = stmt.Run(); !st) {
    Error err = failed(st.error());
    resetIfCorrupt();
    return Fail(err);
  }
  return {};
}

Status BinaryCache::InsertFile(const FileInfo& record) {
  MutexLock lock(mu_);
  (void)commitQueuedLocked();
  return insertRow(record);
}

Status BinaryCache::insertRow(const FileInfo& r) {
  if (auto st = prepareOnce(insertStmt_, tableSql().replace); !st) return st;
  bindRow(insertStmt_, r);
  return runOnce(insertStmt_);
}

Status BinaryCache::deleteRow(std::uint64_t reference) {
  if (auto st = prepareOnce(deleteStmt_, "DELETE FROM files WHERE file_reference = ?"); !st) return st;
  deleteStmt_.Bind(1, static_cast<std::int64_t>(reference));
  return runOnce(deleteStmt_);
}

Status BinaryCache::WriteChanges(std::span<const FileInfo> store, std::span<const std::uint64_t> remove) {
  Change change;
  change.store.reserve(store.size());
  for (const FileInfo& r : store) {
    FileInfo& row = change.store.emplace_back();
    row.FileReference = r.FileReference;
    row.ParentReference = r.ParentReference;
    row.Name = r.Name;
    row.IsDir = r.IsDir;
    row.Size = r.Size;
    row.ModTime = r.ModTime;
    row.Attributes = r.Attributes;
  }
  // In reference order the rows fall on neighbouring pages of the table. Stable:
  // of two rows of one reference the later still wins.
  std::stable_sort(change.store.begin(), change.store.end(),
                   [](const FileInfo& a, const FileInfo& b) { return a.FileReference < b.FileReference; });
  change.remove.assign(remove.begin(), remove.end());
  if (enqueue(change)) return {};
  MutexLock lock(mu_);
  std::vector<Change> changes;
  changes.push_back(std::move(change));
  return writeChanges(changes);
}

bool BinaryCache::enqueue(Change& change) {
  MutexLock queue(queueMu_);
  if (closed_) return false;
  queue_.push_back(std::move(change));
  if (!writer_.joinable()) writer_ = std::jthread([this](std::stop_token stop) { writeQueued(stop); });
  queued_.notify_one();
  return true;
}

Status BinaryCache::Flush() {
  MutexLock lock(mu_);
  (void)commitQueuedLocked();
  if (!trailingFailure_) return {};
  Error failed = std::move(*trailingFailure_);
  trailingFailure_.reset();
  return Fail(std::move(failed));
}

Status BinaryCache::commitQueuedLocked() {
  std::vector<Change> changes;
  {
    MutexLock queue(queueMu_);
    changes.swap(queue_);
  }
  if (changes.empty()) return {};
  Status result;
  auto keep = [&](const Status& st) QV_REQUIRES(mu_) {
    if (st) return;
    if (!trailingFailure_) trailingFailure_ = st.error();
    if (result) result = st;
  };
  // Runs of row changes are written in one transaction each; a replacement between
  // them is a bulk save of its own, in its place.
  for (auto at = changes.begin(); at != changes.end();) {
    if (at->replaceAll) {
      Status saved = bulkInsertLocked(at->store, at->reporter);
      if (at->whenWritten) at->whenWritten(saved);
      keep(saved);
      at->store = {};  // a million rows: given back as soon as they are written
      ++at;
      continue;
    }
    const auto end = std::find_if(at, changes.end(), [](const Change& c) { return c.replaceAll; });
    std::vector<Change> run(std::make_move_iterator(at), std::make_move_iterator(end));
    at = end;
    std::size_t rows = 0;
    bool stores = false;
    for (const Change& c : run) {
      rows += c.store.size() + c.remove.size();
      stores = stores || !c.store.empty();
    }
    Status written = writeChanges(run);
    if (rows >= kLargeWriteRows) releaseMemory();
    // A full disk fails every change alike: told once per cause, the rest counted.
    if (!written && ProcessSaveFailures().Failed(kIndexCacheStore, written.error(), rows)) {
      if (stores) {
        log::Printf("⚠ Failed to save file to cache: {}", written.error());
      } else {
        log::Printf("⚠ Failed to delete file from cache: {}", written.error());
      }
    }
    keep(written);
  }
  return result;
}

void BinaryCache::writeQueued(std::stop_token stop) {
  for (;;) {
    {
      MutexLock queue(queueMu_);
      // Once stopped, what is left is committed first.
      if (!queued_.wait(queue, stop, [this]() QV_REQUIRES(queueMu_) { return !queue_.empty(); })) return;
    }
    MutexLock lock(mu_);
    (void)commitQueuedLocked();
  }
}

void BinaryCache::stopWriter() {
  std::jthread writer;
  {
    MutexLock queue(queueMu_);
    closed_ = true;
    writer = std::move(writer_);
  }
  if (writer.joinable()) {
    writer.request_stop();
    writer.join();
  }
}

void BinaryCache::releaseMemory() {
  if (db_ == nullptr) return;
  // Unmapping drops the file's pages from the process; the next read maps the file
  // again and only touches what it reads.
  (void)exec("PRAGMA mmap_size=0");
  (void)exec("PRAGMA mmap_size=512000000");
  sqlite3_db_release_memory(db_);
}

Status BinaryCache::writeChanges(const std::vector<Change>& changes) {
  if (auto st = exec("BEGIN"); !st) {
    resetIfCorrupt();
    return Fail("failed to begin transaction", st.error());
  }
  auto rollback = [&](std::string what, Error cause) QV_REQUIRES(mu_) -> Status {
    if (db_ != nullptr) (void)exec("ROLLBACK");
    return Fail(std::move(what), std::move(cause));
  };
  for (const Change& change : changes) {
    for (const FileInfo& r : change.store) {
      if (auto st = insertRow(r); !st)
        return rollback(fmt::format("failed to save file {}", r.FileReference), st.error());
    }
    for (std::uint64_t ref : change.remove) {
      if (auto st = deleteRow(ref); !st) return rollback(fmt::format("failed to delete file {}", ref), st.error());
    }
  }
  if (auto st = exec("COMMIT"); !st) {
    Error err = st.error();
    (void)exec("ROLLBACK");
    resetIfCorrupt();
    return Fail("failed to commit transaction", err);
  }
  return {};
}

Expected<std::int64_t> BinaryCache::ReadRows(const std::function<void(std::int64_t count)>& expect,
                                             const std::function<void(std::span<const FileInfo>)>& consume,
                                             const ProgressReporter& reporter) {
  MutexLock lock(mu_);
  (void)commitQueuedLocked();
  auto counted = queryCount();
  const std::int64_t count = counted && *counted > 0 ? *counted : 0;
  expect(count);
  Report(reporter, phase::kCacheLoad, fmt::format("Loading cache ({} entries)", count), 0, count, true);
  const std::int64_t step = count / 20 > 0 ? count / 20 : 5000;
  std::int64_t rows = 0;
  std::vector<FileInfo> chunk;
  chunk.reserve(kRowChunk);
  // Read, not mapped: every page of a mapped file read once stays in the process
  // until the mapping goes, and at five million rows that is hundreds of megabytes
  // on top of the index being built. Read pages pass through SQLite's bounded cache.
  (void)exec("PRAGMA mmap_size=0");
  RowRead read = readFileRows(db_, kFirstReference, kLastReference, chunk, [&] {
    if (++rows % step == 0) {
      Report(reporter, phase::kCacheLoad, fmt::format("Loading cache... {} entries", rows), rows, count, true);
    }
    if (chunk.size() < kRowChunk) return;
    consume(chunk);
    chunk.clear();
  });
  if (read.code != SQLITE_DONE) return Fail(rowsFailed(read.code, read.prepared, read.error));
  if (!chunk.empty()) consume(chunk);
  if (rows > 0) {
    Report(reporter, phase::kCacheLoad, fmt::format("Loaded {} cached entries", rows), rows, std::max(count, rows),
           true);
  }
  // The steady state reads few of the pages read here.
  releaseMemory();
  return rows;
}

Expected<std::vector<FileInfo>> BinaryCache::readAllRowsLocked(std::int64_t count, const ProgressReporter& reporter) {
  std::vector<FileInfo> records;
  records.reserve(static_cast<std::size_t>(count));
  Report(reporter, phase::kCacheLoad, fmt::format("Loading cache ({} entries)", count), 0, count, true);
  const std::int64_t step = count / 20 > 0 ? count / 20 : 5000;
  std::int64_t nextReport = step;
  std::atomic<std::int64_t> upperRows{0};
  auto onRow = [&] {
    const auto rows = static_cast<std::int64_t>(records.size()) + upperRows.load(std::memory_order_relaxed);
    if (rows < nextReport) return;
    Report(reporter, phase::kCacheLoad, fmt::format("Loading cache... {} entries", rows), rows, count, true);
    nextReport = (rows / step + 1) * step;
  };
  // A large cache is read in two halves at once, the upper one over a second
  // connection: turning rows into records costs more than SQLite's reading.
  Connection second;
  std::optional<std::int64_t> middle;
  if (count >= kParallelLoadRows && platform::ProcessorCount() > 1 && db_ != nullptr &&
      (second = openReader(filePath_))) {
    middle = middleReference(second.get(), count);
  }
  std::vector<FileInfo> upper;
  RowRead upperRead;
  std::jthread upperWork;
  if (middle) {
    upper.reserve(static_cast<std::size_t>(count - count / 2));
    upperWork = std::jthread([&] {
      upperRead = readFileRows(second.get(), *middle, kLastReference, upper,
                               [&] { upperRows.fetch_add(1, std::memory_order_relaxed); });
    });
  }
  RowRead read = readFileRows(db_, kFirstReference, middle ? *middle - 1 : kLastReference, records, onRow);
  if (upperWork.joinable()) upperWork.join();
  second.reset();
  if (read.code == SQLITE_DONE) read = upperRead;
  if (read.code != SQLITE_DONE) return Fail(rowsFailed(read.code, read.prepared, read.error));
  records.insert(records.end(), std::make_move_iterator(upper.begin()), std::make_move_iterator(upper.end()));
  return records;
}

Error BinaryCache::rowsFailed(int code, bool prepared, const std::string& error) {
  lastCode_ = code;
  resetIfCorrupt();
  return Error::Wrap(prepared ? "error iterating rows" : "failed to query files", Error(error));
}

Status BinaryCache::Close() {
  stopWriter();
  MutexLock lock(mu_);
  (void)commitQueuedLocked();
  closePathCache();
  return closeDatabase();
}

// One row beside the records: the change journal position they are current up to.
// The table is made on first use, so a database from before it stays usable.
Status BinaryCache::SaveJournalPosition(const platform::JournalPosition& position) {
  // Never ahead of the rows it follows: their changes would be skipped after a restart.
  MutexLock lock(mu_);
  if (auto st = commitQueuedLocked(); !st) return Fail("failed to save the journal position", st.error());
  if (auto st = exec("CREATE TABLE IF NOT EXISTS journal_position (id INTEGER PRIMARY KEY CHECK (id = 0), "
                     "journal_id INTEGER NOT NULL, next_usn INTEGER NOT NULL)");
      !st) {
    return Fail("failed to save the journal position", st.error());
  }
  auto save =
      Statement::Prepare(db_, "INSERT OR REPLACE INTO journal_position (id, journal_id, next_usn) VALUES (0, ?, ?)");
  if (!save) return Fail("failed to save the journal position", failed(save.error()));
  save->Bind(1, static_cast<std::int64_t>(position.JournalID));
  save->Bind(2, position.Usn);
  if (auto st = save->Run(); !st) return Fail("failed to save the journal position", failed(st.error()));
  return {};
}

Expected<std::optional<platform::JournalPosition>> BinaryCache::LoadJournalPosition() {
  MutexLock lock(mu_);
  if (db_ == nullptr) return Fail(failed(Error("database is closed")));
  auto load = Statement::Prepare(db_, "SELECT journal_id, next_usn FROM journal_position WHERE id = 0");
  // Never saved: the table does not exist yet.
  if (!load) return std::optional<platform::JournalPosition>();
  auto row = load->Step();
  if (!row) return Fail("failed to read the journal position", failed(row.error()));
  if (!*row) return std::optional<platform::JournalPosition>();
  return platform::JournalPosition{static_cast<std::uint64_t>(load->Int64(0)), load->Int64(1)};
}

}  // namespace quorvane::indexer