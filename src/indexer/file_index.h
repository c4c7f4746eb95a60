#pragma once
// The in-memory index of one volume: every file and directory as a record slot,
// lookups by reference and by path, directory completion by partial path, and the
// searches of the query language (smart_search.h) with their result cache.
//
// Slots never move: a removed record leaves an empty slot (empty Path) behind and
// new records are appended. Records cross this interface as FileInfo copies with
// full paths; inside, a slot keeps its name and its parent's slot (record_store.h).
//
// Single-entry updates (insert, rename, move, remove) fit this layout: a changed
// name goes through RecordStore::Rename, a new record is RecordStore::Append'ed, a
// removed one is RecordStore::Clear'ed and keeps its slot. Path
// keys are derived from the parent chain, so an update that changes a slot's name
// or parent takes the keys of the slot's subtree out of pathIndex before the
// change and puts them back after it; ChildIndex already holds the subtrees.
// Every update makes the cached search answers stale, so a search never shows a
// record that is gone or misses one that arrived.
//
// Thread safety: every public operation may be called from any thread. `mu_`
// guards the records and maps; searches share it, loads and updates take it alone.
// Lock order: mu_ before the search cache's own lock. The cache database is
// written without mu_, under writeMu_.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/thread_annotations.h"
#include "indexer/folded_names.h"
#include "indexer/path_rebuild.h"
#include "indexer/path_style.h"
#include "indexer/record_store.h"
#include "indexer/scan_pool.h"
#include "indexer/search_cache.h"
#include "indexer/slot_maps.h"
#include "indexer/types.h"

namespace quorvane::indexer {

class BinaryCache;  // the cache database; its code attaches it (AttachCache)

class FileIndex {
  struct Tables;  // below

 public:
  explicit FileIndex(PathStyle style);
  ~FileIndex();
  FileIndex(const FileIndex&) = delete;
  FileIndex& operator=(const FileIndex&) = delete;

  const PathStyle& Style() const { return style_; }
  // The drive letter of a Windows-style index ("C"); empty for POSIX.
  const std::string& DriveLetter() const { return style_.DriveLetter(); }

  // Progress of indexing. The reporter is called without any index lock held.
  void SetProgressReporter(ProgressReporter reporter);
  ProgressReporter GetProgressReporter() const;
  void EmitProgress(std::string_view phase, std::string message, std::int64_t current, std::int64_t total,
                    bool determinate) const;

  // Live records.
  std::int64_t GetFileCount() const;
  CacheStats GetSearchCacheStats() const;
  // Makes every cached search answer stale.
  void InvalidateSearchCache();

  // The reference of the live record with this path (compared ignoring case in the
  // Windows style, exactly in the POSIX style).
  std::optional<std::uint64_t> GetFileRefByPath(std::string_view path) const;
  // Directories whose lower-cased path ends with the lower-cased partial path or
  // holds it as whole elements; shortest path first, then by bytes.
  std::vector<FileInfo> FindDirectoriesByPartialPath(std::string_view partial) const;

  // Replaces the whole index by the records, in their order. Records with an empty
  // Path become empty slots.
  void LoadFilesIntoMemory(const std::vector<FileInfo>& files);

  // Replaces the whole index by rows as the cache database keeps them (no paths),
  // handed in chunks, so that a cached start never holds every record with its path
  // beside the tables it builds. Each row's path is the chain of its parents' names,
  // exactly as the path rebuild makes it (BuildPath); a row with a pathless name
  // becomes an empty slot. The index changes only at Finish.
  class RowLoad {
   public:
    RowLoad(FileIndex& index, size_t expectedRows);
    void Append(std::span<const FileInfo> rows);
    void Finish();

   private:
    FileIndex& index_;
    std::unique_ptr<Tables> tables_;
  };

  // Live updates, applied one at a time by the change watcher. Each holds mu_ for
  // the whole in-memory change and writes the cache database after releasing it.
  //
  // Inserts or updates one entry. A new name or parent rewrites the paths of the
  // entry and of every record below it; an entry named "" or "." is kept for the
  // parent chain only and never becomes a record. An entry whose parent is not
  // indexed yet gets a path directly below the root until the parent arrives. An
  // entry equal to its record changes nothing and writes nothing.
  void UpsertEntry(const FileEntry& entry);
  // Removes the entry and everything below it, from memory and from the cache
  // database (all rows in one transaction).
  void RemoveByReference(std::uint64_t reference);
  // The raw entry of every live record and every path-less entry, for reconciling
  // the index with a fresh walk.
  std::vector<FileEntry> LiveEntries() const;
  // The same entries one at a time under the read lock, so that a caller keeping a
  // compact copy never holds a second full copy: `expect` learns how many follow,
  // then `visit` sees each (the entry is reused between calls). Both run under the
  // lock and must not call the index.
  void VisitLiveEntries(const std::function<void(std::size_t count)>& expect,
                        const std::function<void(const FileEntry&)>& visit) const;

  // While a WriteBatch lives, live updates on any thread gather their database
  // writes; the last batch to end writes them together in one transaction (each
  // reference's latest state). Without a batch every update writes at once.
  class WriteBatch {
   public:
    explicit WriteBatch(FileIndex& index);
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

   private:
    FileIndex& index_;
  };

  // At shutdown: clears the search cache and closes the attached cache database.
  // No search may run afterwards.
  void Close();

  // At most 100 records answering the typed query, best first (smart_search.cpp).
  std::vector<FileInfo> SmartSearch(std::string_view query);

  // Bytes held by the records and maps (capacities, not just sizes).
  size_t MemoryUsage() const;
  // The same, by where it goes, with the search cache's lists beside it.
  struct MemoryParts {
    size_t Records = 0;      // the slots' fixed fields, overrides and extras
    size_t Names = 0;        // the name arena in its three forms, and the folded names
    size_t Maps = 0;         // reference, path and child lookups
    size_t SearchCache = 0;  // cached result lists
  };
  MemoryParts MemoryByPart() const;

  // The cache database seam: its owner attaches it once, before the build.
  void AttachCache(std::shared_ptr<BinaryCache> cache) { cache_ = std::move(cache); }
  const BinaryCache* AttachedCache() const { return cache_.get(); }

 private:
  friend class SearchRun;

  // Everything mu_ guards, so a load can build a new set aside and swap it in.
  struct Tables {
    explicit Tables(const PathStyle& style) : store(style) {}
    RecordStore store;    // the slots and their entries
    FoldedNames folded;   // the slots' folded names, where they differ from the lower-cased ones
    SlotTable refIndex;   // reference → slot
    SlotTable pathIndex;  // path key → slot
    ChildIndex children;  // parent reference → child references, through the slots
    std::int64_t activeCount = 0;
    // Entries whose path cannot be built (named "" or "."): known, but without a slot.
    std::unordered_map<std::uint64_t, FileEntry> pathless;
  };
  static Tables buildTables(const PathStyle& style, const std::vector<FileInfo>& files);
  // The path keys and child sets of tables whose slots are filled and chained;
  // pathTags[i] is the tag of slot i's key.
  static void keyAndLinkChildren(Tables& t, const std::vector<std::uint32_t>& pathTags);
  // Swaps freshly built tables in.
  void installTables(Tables& fresh);
  std::uint32_t slotByReferenceLocked(std::uint64_t reference) const QV_REQUIRES_SHARED(mu_);
  ChildIndex::Node nodeLocked(std::uint64_t reference) const QV_REQUIRES_SHARED(mu_);
  void forEachChildLocked(std::uint64_t parent, const std::function<void(std::uint64_t)>& visit) const
      QV_REQUIRES_SHARED(mu_);
  // The path of an entry through the parent chain of the index's records.
  std::string buildPathLocked(const FileEntry& entry) const QV_REQUIRES_SHARED(mu_);

  // Live-update steps; the caller holds mu_ for writing.
  std::string pathKeyLocked(std::uint32_t slot) const QV_REQUIRES_SHARED(mu_);
  // The tags a slot is stored under in pathIndex and refIndex.
  std::uint32_t pathTagLocked(std::uint32_t slot) const QV_REQUIRES_SHARED(mu_);
  std::uint32_t referenceTagLocked(std::uint32_t slot) const QV_REQUIRES_SHARED(mu_);
  void unkeyLocked(std::uint32_t slot) QV_REQUIRES(mu_);
  void keyLocked(std::uint32_t slot) QV_REQUIRES(mu_);
  // Chains the slot's path to its parent's slot (or the root) and keys it.
  void linkLocked(std::uint32_t slot) QV_REQUIRES(mu_);
  // The references of the subtree of `root`, root first, parents before children.
  std::vector<std::uint64_t> subtreeLocked(std::uint64_t root) const QV_REQUIRES_SHARED(mu_);
  // Writes the entry into its slot (appending one for a new reference); returns the
  // slot, or kNoSlot for an entry without a path.
  std::uint32_t applyEntryUpdateLocked(const FileEntry& entry) QV_REQUIRES(mu_);
  void refreshEntryLocked(const FileEntry& entry) QV_REQUIRES(mu_);
  void updatePathTreeLocked(const FileEntry& entry) QV_REQUIRES(mu_);
  void moveChildRelationshipLocked(std::uint64_t oldParent, std::uint64_t newParent, std::uint64_t reference)
      QV_REQUIRES(mu_);
  void clearSlotLocked(std::uint32_t slot) QV_REQUIRES(mu_);
  void removeRecursiveLocked(std::uint64_t reference, std::vector<std::uint64_t>& removed) QV_REQUIRES(mu_);

  // Database write-through of live updates: rows to store and references to delete.
  void writeThrough(std::vector<FileInfo> store, std::vector<std::uint64_t> remove);
  void writeRowsLocked() QV_REQUIRES(writeMu_);

  const PathStyle style_;
  std::shared_ptr<BinaryCache> cache_;  // set once before use

  mutable SharedMutex mu_;
  Tables tables_ QV_GUARDED_BY(mu_);

  mutable SharedMutex progressMu_;
  ProgressReporter progressReporter_ QV_GUARDED_BY(progressMu_);

  SearchCache searchCache_;
  mutable ScanPool pool_;

  Mutex writeMu_;
  int writeBatches_ QV_GUARDED_BY(writeMu_) = 0;  // live WriteBatch objects
  // The latest row of each reference (nullopt: delete it).
  std::unordered_map<std::uint64_t, std::optional<FileInfo>> pendingRows_ QV_GUARDED_BY(writeMu_);
};

}  // namespace quorvane::indexer
