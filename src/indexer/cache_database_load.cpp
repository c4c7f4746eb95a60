// Loading the index cache: the rows from the database, their paths from the path
// cache file where they still hold, rebuilt from the parent chains where not, and
// the path cache file rewritten when too many had to be rebuilt.
#include <chrono>
#include <optional>

#include "common/log.h"
#include "indexer/cache_database.h"
#include "indexer/icon_extractor.h"
#include "indexer/parallel_chunks.h"
#include "indexer/path_rebuild.h"

namespace quorvane::indexer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kDefaultCount = 100000;

std::string since(Clock::time_point start) { return log::Duration(Clock::now() - start); }

}  // namespace

Expected<std::vector<FileInfo>> BinaryCache::LoadAll(const ProgressReporter& reporter) {
  auto start = Clock::now();
  MutexLock lock(mu_);
  (void)commitQueuedLocked();
  PathCache* pathCache = nullptr;
  if (PathCacheExists()) {
    log::Printf("Loading paths from memory-mapped cache...");
    if (auto loaded = loadPathCache(); loaded) {
      pathCache = *loaded;
    } else {
      log::Printf("[WARN] Failed to load path cache: {}. Paths will be rebuilt.", loaded.error());
      closePathCache();
    }
  }

  std::int64_t count = kDefaultCount;
  if (auto counted = queryCount(); !counted) {
    log::Debugf("[DEBUG] Unable to determine cached file count: {}", counted.error());
  } else if (*counted > 0) {
    count = *counted;
  }

  auto read = readAllRowsLocked(count, reporter);
  if (!read) return Fail(read.error());
  std::vector<FileInfo> records = std::move(*read);
  const auto rows = static_cast<std::int64_t>(records.size());
  if (rows > 0) {
    Report(reporter, phase::kCacheLoad, fmt::format("Loaded {} cached entries", rows), rows, std::max(count, rows),
           true);
  }
  log::Printf("Loaded {} files from database in {}", rows, since(start));

  // Paths from the path cache and icon categories, on every processor.
  ParallelChunks(records.size(), [&](std::size_t begin, std::size_t end) {
    std::uint64_t cursor = 0;  // rows usually come in reference order, as the file lists them
    for (std::size_t i = begin; i < end; ++i) {
      FileInfo& r = records[i];
      if (pathCache != nullptr) {
        if (auto path = pathCache->Lookup(r.FileReference, cursor)) r.Path = *path;  // copied: the mapping may close
      }
      r.IconPath = GetFileExtensionIcon(r.Name, r.IsDir);
    }
  });
  std::optional<RecordMap> map;
  std::vector<std::size_t> missing;
  if (pathCache != nullptr && !records.empty()) {
    map.emplace(records);
    missing = DropInconsistentPaths(records, *map, style_);
  }

  bool rebuild = pathCache == nullptr || missing.size() > 10000 || missing.size() * 100 > records.size();
  if (pathCache != nullptr && !missing.empty() && !rebuild) {
    log::Printf("[INFO] Path cache missing {} entries (< threshold); skipping synchronous rebuild.", missing.size());
  }
  if (pathCache == nullptr) {
    missing.resize(records.size());
    for (std::size_t i = 0; i < missing.size(); ++i) missing[i] = i;
  }
  if (!records.empty() && (!missing.empty() || rebuild)) {
    auto rebuildStart = Clock::now();
    if (!map) map.emplace(records);
    const auto total = static_cast<std::int64_t>(missing.size());
    if (missing.size() == records.size()) {
      log::Printf("No usable path cache available; reconstructing all paths (first load may take a while).");
    } else {
      log::Printf("[INFO] Reconstructing {} missing paths.", total);
    }
    Report(reporter, phase::kPathRebuild, fmt::format("Reconstructing {} paths", total), 0, total, true);
    const std::int64_t step = total / 20 > 0 ? total / 20 : 5000;
    for (std::int64_t done = 1; done <= total; ++done) {
      FileInfo& r = records[missing[static_cast<std::size_t>(done - 1)]];
      r.Path = BuildPath(style_, r, *map);
      if (done % step == 0 || done == total) {
        Report(reporter, phase::kPathRebuild, fmt::format("Reconstructed {}/{} paths", done, total), done, total, true);
      }
    }
    log::Printf("Fallback path reconstruction completed in {}", since(rebuildStart));

    if (rebuild) {
      // Routine: the first cached start writes it, and changes made while the
      // launcher was not running leave it behind the database.
      log::Printf("[INFO] Path cache missing {} entries; rebuilding on disk.", total);
      Report(reporter, phase::kPathCache, "Rebuilding path cache", 0, 0, false);
      if (auto st = buildPathCache(records); !st) {
        log::Printf("[WARN] Failed to rebuild path cache: {}", st.error());
      } else if (auto reloaded = loadPathCache(); !reloaded) {
        log::Printf("[WARN] Failed to reload path cache after rebuild: {}", reloaded.error());
        Report(reporter, phase::kPathCache, "Path cache rebuild failed", 0, 0, false);
      } else {
        Report(reporter, phase::kPathCache, "Path cache refreshed", 0, 0, false);
      }
    }
  }

  log::Printf("Loaded {} files from cache in {} (total)", rows, since(start));
  // The records carry copies of the paths; the mapping and the database pages read
  // for them would otherwise stay resident for as long as the program runs.
  closePathCache();
  releaseMemory();
  return records;
}

Expected<PathCache*> BinaryCache::LoadPathCache() {
  MutexLock lock(mu_);
  return loadPathCache();
}

Status BinaryCache::BuildPathCache(std::span<const FileInfo> records) {
  MutexLock lock(mu_);
  return buildPathCache(records);
}

Expected<PathCache*> BinaryCache::loadPathCache() {
  if (pathCache_) return pathCache_.get();
  auto loaded = PathCache::Load(pathCachePath_);
  if (!loaded) return Fail(loaded.error());
  pathCache_ = std::move(*loaded);
  return pathCache_.get();
}

Status BinaryCache::buildPathCache(std::span<const FileInfo> records) {
  if (records.empty()) return {};
  auto start = Clock::now();
  log::Printf("Building path cache with {} files...", records.size());
  closePathCache();

  RecordMap map(records);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) order[i] = {records[i].FileReference, static_cast<std::uint32_t>(i)};
  std::sort(order.begin(), order.end());

  std::vector<std::string> paths(order.size());
  ParallelChunks(order.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      paths[k] = BuildPath(style_, records[order[k].second], map);
    }
  });
  log::Printf("Path reconstruction completed in {}", since(start));

  std::vector<std::uint64_t> references(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) references[k] = order[k].first;
  if (auto st = writePathCache(pathCachePath_, references, paths, *env_); !st) return st;
  log::Printf("Path cache written in {}", since(start));
  return {};
}

bool BinaryCache::PathCacheExists() const {
  std::error_code ec;
  (void)fs::status(pathCachePath_, ec);
  return !ec;
}
void BinaryCache::closePathCache() {
  if (!pathCache_) return;
  if (auto st = pathCache_->Close(); !st) log::Printf("[-] Failed to close path cache: {}", st.error());
  pathCache_.reset();
}

}  // namespace quorvane::indexer
