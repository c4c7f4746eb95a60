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
#include "platform/fs.h"

namespace quorvane::indexer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string since(Clock::time_point start) { return log::Duration(Clock::now() - start); }

struct StatementCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

bool isCorruption(int code) {
  code &= 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

std::string columnText(sqlite3_stmt* s, int col) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
}

// The outcome of reading rows: SQLITE_DONE, or the failing code with its message.
struct RowRead {
  int code = SQLITE_DONE;
  bool prepared = true;  // false: the query itself could not be made
  std::string error;
};

RowRead rowFailure(sqlite3* db, bool prepared) {
  if (db == nullptr) return {SQLITE_MISUSE, prepared, "database is closed"};
  return {sqlite3_extended_errcode(db), prepared, sqlite3_errmsg(db)};
}

// References as SQLite keeps them (signed): every row lies between these two.
constexpr std::int64_t kFirstReference = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLastReference = std::numeric_limits<std::int64_t>::max();

// Appends the rows with first <= file_reference <= last in reference order,
// calling onRow after each.
template <class OnRow>
RowRead readFileRows(sqlite3* db, std::int64_t first, std::int64_t last, std::vector<FileInfo>& out, OnRow&& onRow) {
  sqlite3_stmt* raw = nullptr;
  if (db == nullptr || sqlite3_prepare_v2(db,
                                          "SELECT file_reference, parent_reference, name, is_dir, size, mod_time, "
                                          "attributes FROM files WHERE file_reference BETWEEN ?1 AND ?2",
                                          -1, &raw, nullptr) != SQLITE_OK) {
    return rowFailure(db, false);
  }
  Statement query(raw);
  sqlite3_bind_int64(raw, 1, first);
  sqlite3_bind_int64(raw, 2, last);
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    FileInfo& r = out.emplace_back();
    r.FileReference = static_cast<std::uint64_t>(sqlite3_column_int64(raw, 0));
    r.ParentReference = static_cast<std::uint64_t>(sqlite3_column_int64(raw, 1));
    r.Name = columnText(raw, 2);
    r.IsDir = sqlite3_column_int64(raw, 3) == 1;
    r.Size = sqlite3_column_int64(raw, 4);
    r.ModTime = sqlite3_column_int64(raw, 5);
    r.Attributes = static_cast<std::uint32_t>(sqlite3_column_int64(raw, 6));
    onRow();
  }
  return rc == SQLITE_DONE ? RowRead{} : rowFailure(db, true);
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
  sqlite3_exec(raw, "PRAGMA mmap_size=512000000", nullptr, nullptr, nullptr);
  return db;
}

// The reference the upper half of a table of `count` rows starts at.
std::optional<std::int64_t> middleReference(sqlite3* db, std::int64_t count) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT file_reference FROM files ORDER BY file_reference LIMIT 1 OFFSET ?1", -1, &raw,
                         nullptr) != SQLITE_OK) {
    return std::nullopt;
  }
  Statement query(raw);
  sqlite3_bind_int64(raw, 1, count / 2);
  if (sqlite3_step(raw) != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(raw, 0);
}

// Binds a record to the seven columns of an insert into `files`, in table order.
// `nameLifetime` is SQLITE_STATIC when the record outlives the statement's step.
void bindRow(sqlite3_stmt* insert, const FileInfo& r, sqlite3_destructor_type nameLifetime) {
  sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(r.FileReference));
  sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(r.ParentReference));
  sqlite3_bind_text(insert, 3, r.Name.data(), static_cast<int>(r.Name.size()), nameLifetime);
  sqlite3_bind_int(insert, 4, r.IsDir ? 1 : 0);
  sqlite3_bind_int64(insert, 5, r.Size);
  sqlite3_bind_int64(insert, 6, r.ModTime);
  sqlite3_bind_int64(insert, 7, r.Attributes);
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
    std::lock_guard lock(cache->mu_);
    if (auto st = cache->openDatabase(); !st) return Fail(st.error());
  }
  return cache;
}

Error BinaryCache::failure() {
  if (db_ == nullptr) {
    lastCode_ = SQLITE_MISUSE;
    return Error("database is closed");
  }
  lastCode_ = sqlite3_extended_errcode(db_);
  return Error(sqlite3_errmsg(db_));
}

Status BinaryCache::exec(const char* sql) {
  if (db_ == nullptr) return Fail(failure());
  const char* rest = sql;
  while (*rest != '\0') {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, rest, -1, &raw, &rest) != SQLITE_OK) return Fail(failure());
    if (raw == nullptr) break;  // only blanks or comments left
    Statement stmt(raw);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return Fail(failure());
  }
  return {};
}

Expected<std::int64_t> BinaryCache::queryCount() {
  if (db_ == nullptr) return Fail(failure());
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM files", -1, &raw, nullptr) != SQLITE_OK) return Fail(failure());
  Statement stmt(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) return Fail(failure());
  return sqlite3_column_int64(raw, 0);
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
    std::string reason;
    Compatibility compatibility = checkDatabaseCompatibility(reason);
    if (compatibility == Compatibility::kUsable) {
      if (auto st = configure(); !st) {
        (void)closeDatabase();
        return st;
      }
      static constexpr const char* kSchema =
          "CREATE TABLE IF NOT EXISTS files ("
          " file_reference INTEGER PRIMARY KEY,"
          " parent_reference INTEGER NOT NULL,"
          " name TEXT NOT NULL,"
          " is_dir INTEGER NOT NULL,"
          " size INTEGER,"
          " mod_time INTEGER,"
          " attributes INTEGER"
          ");"
          "CREATE INDEX IF NOT EXISTS idx_parent ON files(parent_reference);"
          "CREATE INDEX IF NOT EXISTS idx_name_lower ON files(LOWER(name));";
      if (auto st = exec(kSchema); !st) {
        Error err = st.error();
        (void)closeDatabase();
        return Fail("failed to create schema", err);
      }
      return {};
    }
    (void)closeDatabase();
    switch (compatibility) {
      case Compatibility::kLegacy:
        log::Printf("[WARN] Legacy cache schema detected; resetting cache database.");
        break;
      case Compatibility::kNeedsVacuum:
        log::Printf("[INFO] Database needs auto-vacuum enabled; rebuilding.");
        break;
      default:
        log::Printf("[WARN] Cache database is unreadable ({}); resetting cache database.", reason);
        break;
    }
    if (auto st = removeFiles(); !st) return st;
  }
  return Fail("failed to initialise cache database");
}

BinaryCache::Compatibility BinaryCache::checkDatabaseCompatibility(std::string& reason) {
  // Errors other than "this is no (intact) database" leave the verdict to the
  // statements that follow, as an unknown condition is no reason to drop the cache.
  auto verdict = [&]() {
    Error err = failure();
    if (!isCorruption(lastCode_)) return Compatibility::kUsable;
    reason = err.Text();
    return Compatibility::kUnreadable;
  };
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT name FROM sqlite_master WHERE type='table' AND name='files'", -1, &raw,
                         nullptr) != SQLITE_OK) {
    return verdict();
  }
  Statement tables(raw);
  int rc = sqlite3_step(raw);
  if (rc == SQLITE_DONE) return Compatibility::kUsable;
  if (rc != SQLITE_ROW) return verdict();

  if (sqlite3_prepare_v2(db_, "PRAGMA table_info(files)", -1, &raw, nullptr) != SQLITE_OK) return verdict();
  Statement info(raw);
  static constexpr std::string_view kColumns[] = {"file_reference", "parent_reference", "name",      "is_dir",
                                                  "size",           "mod_time",         "attributes"};
  std::size_t found = 0;
  bool legacy = false;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    std::string column = columnText(raw, 1);
    if (column == "path" || column == "icon_path") legacy = true;
    if (std::find(std::begin(kColumns), std::end(kColumns), column) != std::end(kColumns)) ++found;
  }
  if (rc != SQLITE_DONE) return verdict();
  // A table lacking one of our columns cannot be read or written either.
  if (legacy || found != std::size(kColumns)) return Compatibility::kLegacy;

  if (sqlite3_prepare_v2(db_, "PRAGMA auto_vacuum", -1, &raw, nullptr) != SQLITE_OK) return verdict();
  Statement vacuum(raw);
  if (sqlite3_step(raw) == SQLITE_ROW && sqlite3_column_int(raw, 0) == 0) return Compatibility::kNeedsVacuum;
  return Compatibility::kUsable;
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
  sqlite3_finalize(std::exchange(insertStmt_, nullptr));
  sqlite3_finalize(std::exchange(deleteStmt_, nullptr));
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

Expected<std::int64_t> BinaryCache::RowCount() {
  std::lock_guard lock(mu_);
  (void)commitQueuedLocked();
  return queryCount();
}

bool BinaryCache::Exists() {
  std::lock_guard lock(mu_);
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
  std::lock_guard lock(mu_);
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
  std::lock_guard lock(mu_);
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

  auto fail = [&](std::string text, Error cause) -> Status {
    if (db_ != nullptr && !sqlite3_get_autocommit(db_)) (void)exec("ROLLBACK");
    resetIfCorrupt();
    return Fail(std::move(text), std::move(cause));
  };
  // Each on its own: a crash after any of them leaves an empty table (scanned
  // again on the next start) or one without indexes (recreated when opening).
  log::Printf("Preparing database for bulk insert...");
  if (auto st = exec("DELETE FROM files"); !st) return fail("failed to clear existing data", st.error());
  if (auto st = exec("DROP INDEX IF EXISTS idx_parent"); !st) return fail("failed to drop parent index", st.error());
  if (auto st = exec("DROP INDEX IF EXISTS idx_name_lower"); !st) return fail("failed to drop name index", st.error());

  if (auto st = exec("BEGIN"); !st) return fail("failed to begin transaction", st.error());
  log::Printf("Inserting files into database...");
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "INSERT INTO files (file_reference, parent_reference, name, is_dir, size, mod_time, "
                         "attributes) VALUES (?, ?, ?, ?, ?, ?, ?)",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return fail("failed to prepare statement", failure());
  }
  Statement insert(raw);
  const std::int64_t step = n / 40 > 0 ? n / 40 : 500;
  // The page hears of every step; the log of one a second at most.
  log::Throttle progressLine(std::chrono::seconds(1));
  for (std::int64_t i = 0; i < n; ++i) {
    bindRow(raw, records[static_cast<std::size_t>(i)], SQLITE_STATIC);
    if (sqlite3_step(raw) != SQLITE_DONE) {
      Error err = failure();
      insert.reset();
      return fail(fmt::format("failed to insert file at index {}", i), err);
    }
    sqlite3_reset(raw);
    if ((i + 1) % step == 0) {
      if (progressLine.Due()) {
        log::Printf("Progress: {}/{} files ({:.1f}%)", i + 1, n,
                    100.0 * static_cast<double>(i + 1) / static_cast<double>(n));
      }
      Report(reporter, phase::kCacheSave, "Writing SQLite cache", i + 1, n, true);
    }
  }
  insert.reset();
  Report(reporter, phase::kCacheSave, "SQLite cache written", n, n, true);

  log::Printf("Committing transaction...");
  if (auto st = exec("COMMIT"); !st) return fail("failed to commit transaction", st.error());

  log::Printf("Rebuilding indexes (this improves query performance)...");
  if (auto st = exec("CREATE INDEX IF NOT EXISTS idx_parent ON files(parent_reference)"); !st) {
    return fail("failed to create parent index", st.error());
  }
  if (auto st = exec("CREATE INDEX IF NOT EXISTS idx_name_lower ON files(LOWER(name))"); !st) {
    return fail("failed to create name index", st.error());
  }
  log::Printf("[OK] Bulk inserted {} files into cache in {}", n, since(start));
  releaseMemory();
  return {};
}

Status BinaryCache::prepareOnce(sqlite3_stmt*& stmt, const char* sql) {
  if (db_ == nullptr) return Fail(failure());
  if (stmt != nullptr) return {};
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) == SQLITE_OK) return {};
  Error err = failure();
  resetIfCorrupt();
  return Fail(err);
}

Status BinaryCache::stepOnce(sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  Error err = rc == SQLITE_DONE ? Error("") : failure();
  sqlite3_reset(stmt);
  if (rc == SQLITE_DONE) return {};
  resetIfCorrupt();
  return Fail(err);
}

Status BinaryCache::InsertFile(const FileInfo& record) {
  std::lock_guard lock(mu_);
  (void)commitQueuedLocked();
  return insertRow(record);
}

Status BinaryCache::insertRow(const FileInfo& r) {
  if (auto st = prepareOnce(insertStmt_,
                            "INSERT OR REPLACE INTO files (file_reference, parent_reference, name, is_dir, size, "
                            "mod_time, attributes) VALUES (?, ?, ?, ?, ?, ?, ?)");
      !st) {
    return st;
  }
  bindRow(insertStmt_, r, SQLITE_TRANSIENT);
  return stepOnce(insertStmt_);
}

Status BinaryCache::deleteRow(std::uint64_t reference) {
  if (auto st = prepareOnce(deleteStmt_, "DELETE FROM files WHERE file_reference = ?"); !st) return st;
  sqlite3_bind_int64(deleteStmt_, 1, static_cast<sqlite3_int64>(reference));
  return stepOnce(deleteStmt_);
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
  std::lock_guard lock(mu_);
  std::vector<Change> changes;
  changes.push_back(std::move(change));
  return writeChanges(changes);
}

bool BinaryCache::enqueue(Change& change) {
  std::lock_guard queue(queueMu_);
  if (closed_) return false;
  queue_.push_back(std::move(change));
  if (!writer_.joinable()) writer_ = std::jthread([this](std::stop_token stop) { writeQueued(stop); });
  queued_.notify_one();
  return true;
}

Status BinaryCache::Flush() {
  std::lock_guard lock(mu_);
  (void)commitQueuedLocked();
  if (!trailingFailure_) return {};
  Error failed = std::move(*trailingFailure_);
  trailingFailure_.reset();
  return Fail(std::move(failed));
}

Status BinaryCache::commitQueuedLocked() {
  std::vector<Change> changes;
  {
    std::lock_guard queue(queueMu_);
    changes.swap(queue_);
  }
  if (changes.empty()) return {};
  Status result;
  auto keep = [&](const Status& st) {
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
      std::unique_lock queue(queueMu_);
      // Once stopped, what is left is committed first.
      if (!queued_.wait(queue, stop, [this] { return !queue_.empty(); })) return;
    }
    std::lock_guard lock(mu_);
    (void)commitQueuedLocked();
  }
}

void BinaryCache::stopWriter() {
  std::jthread writer;
  {
    std::lock_guard queue(queueMu_);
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
  auto rollback = [&](std::string what, Error cause) -> Status {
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

Expected<std::int64_t> BinaryCache::ReadRows(const std::function<void(std::span<const FileInfo>)>& consume,
                                             const ProgressReporter& reporter) {
  std::lock_guard lock(mu_);
  (void)commitQueuedLocked();
  auto counted = queryCount();
  const std::int64_t count = counted && *counted > 0 ? *counted : 0;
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
  if (read.code != SQLITE_DONE) {
    lastCode_ = read.code;
    resetIfCorrupt();
    return Fail(read.prepared ? "error iterating rows" : "failed to query files", Error(read.error));
  }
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
  if (read.code != SQLITE_DONE) {
    lastCode_ = read.code;
    resetIfCorrupt();
    return Fail(read.prepared ? "error iterating rows" : "failed to query files", Error(read.error));
  }
  records.insert(records.end(), std::make_move_iterator(upper.begin()), std::make_move_iterator(upper.end()));
  return records;
}

Status BinaryCache::Close() {
  stopWriter();
  std::lock_guard lock(mu_);
  (void)commitQueuedLocked();
  closePathCache();
  return closeDatabase();
}

// One row beside the records: the change journal position they are current up to.
// The table is made on first use, so a database from before it stays usable.
Status BinaryCache::SaveJournalPosition(const platform::JournalPosition& position) {
  // Never ahead of the rows it follows: their changes would be skipped after a restart.
  std::lock_guard lock(mu_);
  if (auto st = commitQueuedLocked(); !st) return Fail("failed to save the journal position", st.error());
  if (auto st = exec("CREATE TABLE IF NOT EXISTS journal_position (id INTEGER PRIMARY KEY CHECK (id = 0), "
                     "journal_id INTEGER NOT NULL, next_usn INTEGER NOT NULL)");
      !st) {
    return Fail("failed to save the journal position", st.error());
  }
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO journal_position (id, journal_id, next_usn) VALUES (0, ?, ?)", -1,
                         &raw, nullptr) != SQLITE_OK) {
    return Fail("failed to save the journal position", failure());
  }
  Statement stmt(raw);
  sqlite3_bind_int64(raw, 1, static_cast<sqlite3_int64>(position.JournalID));
  sqlite3_bind_int64(raw, 2, position.Usn);
  if (sqlite3_step(raw) != SQLITE_DONE) return Fail("failed to save the journal position", failure());
  return {};
}

Expected<std::optional<platform::JournalPosition>> BinaryCache::LoadJournalPosition() {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return Fail(failure());
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT journal_id, next_usn FROM journal_position WHERE id = 0", -1, &raw, nullptr) !=
      SQLITE_OK) {
    // Never saved: the table does not exist yet.
    return std::optional<platform::JournalPosition>();
  }
  Statement stmt(raw);
  const int rc = sqlite3_step(raw);
  if (rc == SQLITE_DONE) return std::optional<platform::JournalPosition>();
  if (rc != SQLITE_ROW) return Fail("failed to read the journal position", failure());
  return platform::JournalPosition{static_cast<std::uint64_t>(sqlite3_column_int64(raw, 0)),
                                   sqlite3_column_int64(raw, 1)};
}

}  // namespace quorvane::indexer