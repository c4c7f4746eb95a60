/*
 * Fills a FileIndex by streaming the cache's rows into it or, when that is not possible, by
 * turning a full walk into records. After a walk the records are first loaded into the index and
 * then moved to the cache's writer, so the save runs behind an index that already answers. The
 * save's callbacks refer to the index, which must therefore live until the cache has been flushed
 * or closed.
 */
#include "indexer/build_index.h"

#include <chrono>
#include <optional>
#include <unordered_map>

#include "common/log.h"
#include "common/save_failures.h"
#include "indexer/cache_database.h"
#include "indexer/file_index.h"
#include "indexer/icon_extractor.h"
#include "platform/wording.h"

namespace quorvane::indexer {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kScanReportEvery = 5000;

// The reporter is looked up for every report, so it may be replaced at any moment.
ProgressReporter forwardTo(const FileIndex& index) {
  return [&index](ProgressEvent e) {
    // `r` is a copy held for the length of the call; with no reporter set the event is dropped.
    if (ProgressReporter r = index.GetProgressReporter()) r(std::move(e));
  };
}

Status cachedStart(FileIndex& index, BinaryCache& cache) {
  const auto started = Clock::now();
  log::Printf("[OK] Cache database found, loading index...");
  index.EmitProgress(phase::kCacheLoad, "Loading index from cache", 0, 0, true);
  // Row by row into the index's new tables: no list of every record with its path
  // is made beside them. They are sized by the count the read takes anyway.
  std::optional<FileIndex::RowLoad> load;
  // The load can only be made once the count is known. ReadRows calls the first callback before
  // any chunk and before it can fail on the rows, so `load` is set wherever it is dereferenced.
  auto rows = cache.ReadRows(
      [&](std::int64_t count) { load.emplace(index, static_cast<std::size_t>(count)); },
      [&load](std::span<const FileInfo> chunk) { load->Append(chunk); }, forwardTo(index));
  // Finish is not reached after a failed read; BuildIndex then goes on to the full scan.
  if (!rows) return Fail(rows.error());
  load->Finish();
  const std::int64_t n = *rows;
  log::Printf("[OK] Successfully loaded {} files from cache in {}", n, log::Duration(Clock::now() - started));
  index.EmitProgress(phase::kFinalize, "Cache load complete", n, n, true);
  return {};
}

}  // namespace

// Works in two passes, since an entry may be listed before its parent: first every reference is
// mapped to its position, then each path is built by following parents through that map. With
// report111.txt under 100 and dir100 under 5, the lookup yields dir100 and its parent reference 5.
std::vector<FileInfo> recordsFromEntries(const FileIndex& index, const std::vector<FileEntry>& entries,
                                         const std::function<void(std::size_t built)>& progress) {
  std::unordered_map<std::uint64_t, std::uint32_t> byReference;
  byReference.reserve(entries.size());
  // If a reference occurs twice, the later entry is the one children resolve to.
  for (std::uint32_t i = 0; i < entries.size(); ++i) byReference[entries[i].FileReferenceNumber] = i;
  auto lookup = [&](std::uint64_t reference) -> std::optional<EntryLink> {
    auto it = byReference.find(reference);
    if (it == byReference.end()) return std::nullopt;
    const FileEntry& parent = entries[it->second];
    return EntryLink{parent.Name, parent.ParentReferenceNumber};
  };

  std::vector<FileInfo> records;
  records.reserve(entries.size());
  for (const FileEntry& entry : entries) {
    std::string path = BuildPath(index.Style(), entry, lookup);
    // No path could be built from the parents, so the entry is left out, and the result may be
    // shorter than `entries`.
    if (path.empty()) continue;
    FileInfo& r = records.emplace_back();
    r.Path = std::move(path);
    r.Name = entry.Name;
    r.IsDir = (entry.Attributes & kAttributeDirectory) != 0;
    r.ModTime = entry.Timestamp;
    r.Attributes = entry.Attributes;
    r.IconPath = GetFileExtensionIcon(entry.Name, r.IsDir);
    r.FileReference = entry.FileReferenceNumber;
    r.ParentReference = entry.ParentReferenceNumber;
    // Skipped entries never get here, so each multiple is met once: 12000 records report at 5000
    // and 10000.
    if (records.size() % kScanReportEvery == 0 && progress) progress(records.size());
  }
  return records;
}

Expected<BuildSource> BuildIndex(FileIndex& index, BinaryCache* cache, const EntrySource& enumerate) {
  // Exists is false for an empty table too, so a cache without rows leads to the scan.
  if (cache != nullptr && cache->Exists()) {
    Status loaded = cachedStart(index, *cache);
    if (loaded) return BuildSource::kCache;
    log::Printf("[WARN] Error loading from cache: {}, rebuilding index...", loaded.error());
  } else {
    log::Line(platform::IndexTexts().noCache);
  }

  log::Line(platform::IndexTexts().fullScan);
  // Started before the walk, so the logged time covers both reading the volume and building the
  // records.
  const auto started = Clock::now();
  auto entries = enumerate();
  if (!entries) return Fail(entries.error());

  index.EmitProgress(phase::kScan, "Scanning filesystem", 0, 0, false);
  std::vector<FileInfo> records = recordsFromEntries(index, *entries, [&](std::size_t built) {
    index.EmitProgress(phase::kScan, fmt::format("Scanning... {} entries", built), static_cast<std::int64_t>(built), 0,
                       false);
  });
  // Gives the walk's memory back before the index builds its own tables; shrink_to_fit alone would
  // keep the elements.
  entries->clear();
  entries->shrink_to_fit();
  // Taken now because `records` is moved away below, while the save's reports still need the
  // count.
  const auto n = static_cast<std::int64_t>(records.size());
  log::Printf("Scanned {} files in {}", n, log::Duration(Clock::now() - started));
  index.EmitProgress(phase::kScan, fmt::format("Scan complete ({} entries)", n), n, 0, false);

  // Searchable now; the database write trails behind (the watcher's changes queue
  // up after it), so the status says "ready" while its phase still says "saving".
  index.LoadFilesIntoMemory(records);
  const std::int64_t live = index.GetFileCount();
  index.EmitProgress(phase::kFinalize, fmt::format("Index ready ({} entries)", live), live, live, true);

  // A bulk save replaces all rows, so saving an empty walk would clear the cache.
  if (cache != nullptr && n > 0) {
    const auto saveStarted = Clock::now();
    log::Printf("Saving index to SQLite cache...");
    // Sent before the records are handed over, so it precedes the writer's own reports.
    index.EmitProgress(phase::kCacheSave, "Writing SQLite cache", 0, n, true);
    // Usually runs on the cache's writer thread, possibly after BuildIndex has returned; hence the
    // start time and count are captured by value.
    auto written = [&index, saveStarted, n](const Status& saved) {
      if (!saved) {
        // Failed tells whether this failure is to be logged, so a repeated cause does not fill the
        // log.
        if (ProcessSaveFailures().Failed(kIndexCacheStore, saved.error(), static_cast<std::size_t>(n))) {
          log::Printf("[ERROR] Error saving to cache: {}", saved.error());
        }
        return;
      }
      // Every row is written anew: earlier failures are over.
      ProcessSaveFailures().Saved(kIndexCacheStore);
      log::Printf("[OK] Cache saved successfully in {}", log::Duration(Clock::now() - saveStarted));
      // The bulk insert reports the same text before its commit; this one follows the commit and
      // the rebuilt indexes.
      index.EmitProgress(phase::kCacheSave, "SQLite cache written", n, n, true);
    };
    // A save that cannot trail (the cache was closed) has been made, and reported, already.
    (void)cache->BulkInsertTrailing(std::move(records), forwardTo(index), std::move(written));
  }
  log::Printf("✓ SQLite incremental updates enabled");
  // Tells only where the index came from: the save may still be queued or may have failed.
  return BuildSource::kScan;
}

}  // namespace quorvane::indexer
