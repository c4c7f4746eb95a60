#pragma once
// Filling an empty index once per run: from the cache database when it holds rows,
// otherwise by a full scan of the volume, which is then saved for the next start.
// Every step is reported through the index's progress reporter.

#include <functional>
#include <vector>

#include "common/error.h"
#include "indexer/types.h"

namespace quorvane::indexer {

class BinaryCache;
class FileIndex;

// Reads every entry of the volume (the change journal on Windows, the directory
// walk on Linux). Called without any index lock held.
using EntrySource = std::function<Expected<std::vector<FileEntry>>()>;

// Where a built index came from. One loaded from the cache holds what the volume
// held when the cache was last written, and needs a catch-up (reconcile.h).
enum class BuildSource { kCache, kScan };

// Loads `index` from `cache` (may be null) or scans `enumerate`. Fails only when
// the volume cannot be read during a full scan; the index then stays as it was.
// A cache that cannot be loaded falls back to the full scan; a failed save is logged
// and the build still succeeds.
Expected<BuildSource> BuildIndex(FileIndex& index, BinaryCache* cache, const EntrySource& enumerate);

// The records of a full scan, in enumeration order: every entry whose path can be
// built from the parent chain of `entries`, with its icon category. `progress` is
// called after every 5000 records.
std::vector<FileInfo> recordsFromEntries(const FileIndex& index, const std::vector<FileEntry>& entries,
                                         const std::function<void(std::size_t built)>& progress);

}  // namespace quorvane::indexer
