#pragma once
// The index cache: the raw entries of the index in an SQLite database
// ("file_index.db") plus the path cache file ("path_cache.bin", path_cache.h), both
// in the index cache folder. The database keeps no paths; a record's path comes from
// the path cache or is rebuilt from its chain of parent references.
//
// Calls may come from different threads but must not overlap: the index build uses
// it first, the change watcher after the build has finished. Row changes trail the
// call that makes them (WriteChanges): a writer thread of the cache commits them in
// call order, and every other operation commits what is still queued before it
// runs, so it sees every change made before it. A change is committed whole or not
// at all; a process killed before the commit loses it, which the catch-up after the
// next cached start makes good, as it does for any change made while nobody ran.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/thread_annotations.h"
#include "indexer/path_cache.h"
#include "indexer/path_style.h"
#include "indexer/sqlite_statement.h"
#include "indexer/types.h"
#include "platform/change_watcher.h"
#include "platform/env.h"

struct sqlite3;

namespace quorvane::indexer {

class BinaryCache {
 public:
  // Opens (creating when missing) the cache in `dir`; NewBinaryCache picks the
  // index cache folder. The database carries the version of its layout in its
  // user_version. One of another version, one without a version whose table has
  // other columns, one without automatic vacuuming, or one that is no readable
  // database at all is removed with the path cache file and created anew. One
  // without a version but with our columns (written before the version was kept)
  // is kept and stamped.
  static Expected<std::unique_ptr<BinaryCache>> Open(const std::filesystem::path& dir, PathStyle style);

  BinaryCache(const BinaryCache&) = delete;
  BinaryCache& operator=(const BinaryCache&) = delete;
  ~BinaryCache();

  // Whether the database holds at least one row.
  bool Exists();

  // Replaces the whole table by `records` (one transaction; both indexes dropped
  // before and rebuilt after). Progress goes to `reporter` when given. Killed at any
  // moment, it leaves either the old rows, no rows, or all new rows.
  Status BulkInsert(std::span<const FileInfo> records, const ProgressReporter& reporter = nullptr);

  // The same replacement trailing the call, like WriteChanges: the rows (their paths
  // and icons are not stored and are dropped at once) are queued, and the writer
  // thread saves them in order with the other queued changes; a change queued after
  // this call is written after it. `whenWritten` is called, on the thread that
  // writes it, once the save has committed or failed. Killed before its commit it leaves the old
  // rows or no rows, as BulkInsert does.
  Status BulkInsertTrailing(std::vector<FileInfo> records, ProgressReporter reporter = nullptr,
                            std::function<void(const Status&)> whenWritten = nullptr);

  // Inserts or replaces one row, committed before it returns.
  Status InsertFile(const FileInfo& record);
  // Deletes every listed row in one transaction (all or none), trailing the call.
  Status DeleteFiles(std::span<const std::uint64_t> references) { return WriteChanges({}, references); }
  // Inserts or replaces the `store` rows and deletes the `remove` rows in one
  // transaction (all or none). The transaction trails the call: the rows are queued
  // and the writer thread commits them, logging a failure. Changes queued while an
  // earlier one is written are committed together, still in call order. Fails only
  // after Close, with the database's error.
  Status WriteChanges(std::span<const FileInfo> store, std::span<const std::uint64_t> remove);
  // Returns once every change queued before the call is committed; the error of a
  // trailing write that failed since the last Flush, if any.
  Status Flush();

  // From this many rows on, a write gives back the database pages it read.
  static constexpr std::size_t kLargeWriteRows = 1000;
  // From this many rows on, LoadAll reads the two halves of the table at once.
  static constexpr std::int64_t kParallelLoadRows = 200000;

  // Every row as a record with its path and icon category, in database order.
  // Cached paths are taken only where they agree with the parent's path and the
  // record's name; others are rebuilt, and the path cache file is rewritten when
  // more than 10000, or more than 1%, of the records had no usable cached path.
  Expected<std::vector<FileInfo>> LoadAll(const ProgressReporter& reporter = nullptr);

  // Writes the path cache file through `env` from now on (the system's by default);
  // `env` outlives the cache. The database's own file I/O is SQLite's.
  void UseEnv(platform::Env& env) { env_ = &env; }

  // Every row in reference order, without path and icon category (as stored), handed
  // to `consume` in chunks of at most kRowChunk; the chunk is reused after the call.
  // Before any, `expect` learns how many rows the table holds (0 when that cannot
  // be told). Reports "cache_load" progress like LoadAll. Returns the number of rows.
  static constexpr std::size_t kRowChunk = 16384;
  Expected<std::int64_t> ReadRows(const std::function<void(std::int64_t count)>& expect,
                                  const std::function<void(std::span<const FileInfo>)>& consume,
                                  const ProgressReporter& reporter = nullptr);

  // Path cache file (path_cache.h): open it (or return the open one), write it from
  // records, and whether it exists.
  Expected<PathCache*> LoadPathCache();
  Status BuildPathCache(std::span<const FileInfo> records);
  bool PathCacheExists() const;

  // The change journal position (journal id and next USN) up to which the rows
  // are current, kept in the database beside them; nullopt when none was saved.
  Status SaveJournalPosition(const platform::JournalPosition& position);
  Expected<std::optional<platform::JournalPosition>> LoadJournalPosition();

  // Commits the queued changes and stops the writer; closes the path cache, then the
  // database.
  Status Close();

  const std::filesystem::path& FilePath() const { return filePath_; }
  const std::filesystem::path& PathCachePath() const { return pathCachePath_; }

 private:
  BinaryCache(std::filesystem::path dir, PathStyle style);

  // One WriteChanges call: rows without their path and icon, which are not stored.
  // A replacement (BulkInsertTrailing) stands for the whole table instead.
  struct Change {
    std::vector<FileInfo> store;
    std::vector<std::uint64_t> remove;
    bool replaceAll = false;
    ProgressReporter reporter;                       // of a replacement
    std::function<void(const Status&)> whenWritten;  // of a replacement
  };

  enum class Compatibility { kUsable, kLegacy, kNewer, kNeedsVacuum, kUnreadable };
  struct Verdict {
    Verdict(Compatibility c, bool s = false, std::string r = {}) : compatibility(c), stamp(s), reason(std::move(r)) {}
    Compatibility compatibility;
    bool stamp;          // usable, and to be stamped with our version: new, or from before it was kept
    std::string reason;  // the version of a newer one, or why it is unreadable
  };
  Status openDatabase() QV_REQUIRES(mu_);
  Verdict checkDatabaseCompatibility() QV_REQUIRES(mu_);
  Status configure() QV_REQUIRES(mu_);
  Status closeDatabase() QV_REQUIRES(mu_);
  void closePathCache() QV_REQUIRES(mu_);
  Status removeFiles();
  // Writes the changes, in order, in one transaction.
  Status writeChanges(const std::vector<Change>& changes) QV_REQUIRES(mu_);
  // BulkInsert with nothing queued before it.
  Status bulkInsertLocked(std::span<const FileInfo> records, const ProgressReporter& reporter) QV_REQUIRES(mu_);
  // Queues a change for the writer thread; false once Close has run (the caller
  // writes it itself then).
  bool enqueue(Change& change) QV_EXCLUDES(queueMu_);
  Status insertRow(const FileInfo& record) QV_REQUIRES(mu_);
  Status deleteRow(std::uint64_t reference) QV_REQUIRES(mu_);
  // Commits what is queued. A failure is logged, kept for Flush and returned.
  Status commitQueuedLocked() QV_REQUIRES(mu_) QV_EXCLUDES(queueMu_);
  void writeQueued(std::stop_token stop) QV_EXCLUDES(mu_, queueMu_);
  void stopWriter() QV_EXCLUDES(mu_, queueMu_);
  Expected<PathCache*> loadPathCache() QV_REQUIRES(mu_);
  Status buildPathCache(std::span<const FileInfo> records) QV_REQUIRES(mu_);
  // Drops the database file's mapped pages and SQLite's unused cached pages, after
  // a load or a large write: the steady state needs few of them.
  void releaseMemory() QV_REQUIRES(mu_);
  // Every row, in reference order; reads the two halves of a large table at once.
  // `count` is the expected number of rows, for progress and reserving.
  Expected<std::vector<FileInfo>> readAllRowsLocked(std::int64_t count, const ProgressReporter& reporter)
      QV_REQUIRES(mu_);
  // The error of a read of rows that failed with SQLite's `code`, before its query
  // was made or after; a database found corrupt is reset first.
  Error rowsFailed(int code, bool prepared, const std::string& error) QV_REQUIRES(mu_);
  // Runs every statement of `sql`, discarding rows.
  Status exec(std::string_view sql) QV_REQUIRES(mu_);
  Expected<std::int64_t> queryCount() QV_REQUIRES(mu_);
  // Passes on the error of a failed call on the connection, remembering the
  // connection's code for resetIfCorrupt.
  Error failed(Error error) QV_REQUIRES(mu_);
  // After a failed statement: a database found corrupt is thrown away and created
  // anew, so that the next full scan can save into it.
  void resetIfCorrupt() QV_REQUIRES(mu_);
  // A statement of the connection kept for reuse: prepared on first use.
  Status prepareOnce(Statement& stmt, const std::string& sql) QV_REQUIRES(mu_);
  // Runs a bound kept statement and leaves it ready for the next use.
  Status runOnce(Statement& stmt) QV_REQUIRES(mu_);

  const std::filesystem::path filePath_;
  const std::filesystem::path pathCachePath_;
  const PathStyle style_;
  platform::Env* env_ = &platform::SystemEnv();

  // Held by every operation and by each trailing write; lock order: mu_ before
  // queueMu_.
  Mutex mu_;
  sqlite3* db_ QV_GUARDED_BY(mu_) = nullptr;
  int lastCode_ QV_GUARDED_BY(mu_) = 0;      // SQLite code of the last failure
  Statement insertStmt_ QV_GUARDED_BY(mu_);  // prepared on first use
  Statement deleteStmt_ QV_GUARDED_BY(mu_);  // prepared on first use
  std::unique_ptr<PathCache> pathCache_ QV_GUARDED_BY(mu_);
  std::optional<Error> trailingFailure_ QV_GUARDED_BY(mu_);  // kept for Flush

  Mutex queueMu_ QV_ACQUIRED_AFTER(mu_);
  std::condition_variable_any queued_;
  std::vector<Change> queue_ QV_GUARDED_BY(queueMu_);  // changes not yet taken for writing
  bool closed_ QV_GUARDED_BY(queueMu_) = false;        // Close ran; writes no longer trail
  std::jthread writer_ QV_GUARDED_BY(queueMu_);        // started by the first trailing write; stopped by Close
};

// Opens the cache in platform::IndexCacheDir().
Expected<std::unique_ptr<BinaryCache>> NewBinaryCache(PathStyle style);

}  // namespace quorvane::indexer
