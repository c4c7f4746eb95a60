// Catching up after a cached start, over the 1M-entry tree on disk ($QV_BENCH_TREE)
// with 1 % of its entries changed while the launcher was stopped: a third created,
// a third deleted, a third renamed.
//
//   CatchUp/1pct   catchup_s: the listing of the root against the index loaded from
//                  the cache and their reconciliation (what the watcher runs after a
//                  cached start), until the index holds the volume as it is;
//                  fd_s: `fdfind --hidden --no-ignore` over the same tree, run just
//                  before and just after (mean of the two); catchup_vs_fd;
//                  walk_s and apply_s: the two parts of catchup_s (walk_s includes
//                  taking the index's snapshot); cache_write_s: the database
//                  transaction of the changes, which trails the catch-up and ends
//                  after it (not part of catchup_s); statted: entries whose status the
//                  listing read, kept: entries it only listed;
//                  search_rest_ms / search_during_ms: median latency of the search
//                  benchmark's query set at rest and while the catch-up and its
//                  database write run (the result cache out of the way, one search
//                  every 20 ms as typing would ask); search_ratio;
//                  rss_before_mb / rss_after_mb: resident memory before and after
//                  the catch-up and its write (both after returning free pages, as
//                  the watcher does), with its anonymous and file-backed parts
//                  (anon_*, file_*: the cache database is memory-mapped); rss_ratio;
//                  grown_*_mb: how much the index's parts, SQLite's heap and the
//                  allocator's live and resident bytes grew across it;
//                  added, removed, moved, updated: what the catch-up found.
//
// The tree is changed and put back by the benchmark; the cache database lives in
// the temporary folder.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "common/log.h"
#include "indexer/build_index.h"
#include "indexer/cache_database.h"
#include "indexer/file_index.h"
#include "indexer/reconcile.h"
#include "platform/volume_source.h"
#include "search_set.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

Expected<std::vector<indexer::FileEntry>> walk(const fs::path& root) {
  auto source = platform::OpenVolumeSource(root);
  if (!source) return Fail(source.error());
  return (*source)->EnumerateFiles();
}

double fdSeconds(const fs::path& root) {
  const std::string command = "fdfind --hidden --no-ignore . '" + root.native() + "' > /dev/null";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return seconds(Clock::now() - start);
}

std::unique_ptr<indexer::FileIndex> openIndex(const fs::path& root, const fs::path& cacheDir,
                                              std::shared_ptr<indexer::BinaryCache>& cache) {
  auto index = std::make_unique<indexer::FileIndex>(indexer::PathStyle::Posix(root.native()));
  auto opened = indexer::BinaryCache::Open(cacheDir, index->Style());
  if (!opened) return nullptr;
  cache = std::move(*opened);
  index->AttachCache(cache);
  auto built = indexer::BuildIndex(*index, cache.get(), [&] { return walk(root); });
  if (!built) return nullptr;
  return index;
}

// The changes made while "stopped", and how to undo them.
struct OfflineChanges {
  fs::path stash;                                      // deleted files wait here, outside the root
  std::vector<fs::path> created;                       // to delete again
  std::vector<std::pair<fs::path, fs::path>> renamed;  // (old, new)
  std::vector<std::pair<fs::path, fs::path>> deleted;  // (old, stashed)

  void Make(const std::vector<indexer::FileInfo>& records, size_t count) {
    std::vector<const indexer::FileInfo*> files;
    std::vector<const indexer::FileInfo*> dirs;
    for (const indexer::FileInfo& r : records) (r.IsDir ? dirs : files).push_back(&r);
    const size_t third = count / 3;
    // Spread over the tree, never the same file twice.
    const size_t step = std::max<size_t>(1, files.size() / (2 * third + 1));
    fs::create_directories(stash);
    for (size_t i = 0; i < 2 * third && (i * step) < files.size(); ++i) {
      const fs::path path = files[i * step]->Path;
      if (i % 2 == 0) {
        const fs::path to = path.native() + ".renamed";
        fs::rename(path, to);
        renamed.emplace_back(path, to);
      } else {
        const fs::path to = stash / std::to_string(i);
        fs::rename(path, to);
        deleted.emplace_back(path, to);
      }
    }
    const size_t dirStep = std::max<size_t>(1, dirs.size() / (third + 1));
    for (size_t i = 0; i < third; ++i) {
      const fs::path path = fs::path(dirs[(i * dirStep) % dirs.size()]->Path) / ("offline-new-" + std::to_string(i));
      std::ofstream(path) << 'x';
      created.push_back(path);
    }
  }
  void Undo() {
    std::error_code ec;
    for (const fs::path& p : created) fs::remove(p, ec);
    for (const auto& [from, to] : renamed) fs::rename(to, from, ec);
    for (const auto& [from, to] : deleted) fs::rename(to, from, ec);
    fs::remove_all(stash, ec);
  }
};

void catchUpBench(benchmark::State& state) {
  const char* tree = std::getenv("QV_BENCH_TREE");
  if (tree == nullptr || !fs::is_directory(tree)) {
    state.SkipWithError("QV_BENCH_TREE is not a folder: run scripts/run-bench");
    return;
  }
  const fs::path root = fs::canonical(tree);
  const fs::path base = fs::temp_directory_path() / ("qv-reconcile-bench-" + std::to_string(::getpid()));
  fs::remove_all(base);

  // The cache as the last run left it.
  std::vector<indexer::FileInfo> records;
  {
    std::shared_ptr<indexer::BinaryCache> cache;
    auto index = openIndex(root, base / "cache", cache);
    auto entries = walk(root);
    if (!index || !entries) {
      state.SkipWithError("cannot index the tree");
      return;
    }
    records = indexer::recordsFromEntries(*index, *entries, nullptr);
    index->Close();
  }
  OfflineChanges changes{base / "stash", {}, {}, {}};
  changes.Make(records, records.size() / 100);
  records.clear();
  records.shrink_to_fit();

  std::shared_ptr<indexer::BinaryCache> cache;
  auto index = openIndex(root, base / "cache", cache);  // the cached start
  if (!index) {
    changes.Undo();
    state.SkipWithError("cached start failed");
    return;
  }
  ReleaseFreeMemory();

  // One pass of the query set, each search past the result cache.
  const auto searchPass = [&](std::vector<double>& ms) {
    for (const bench::Query& q : bench::kQueries) {
      index->InvalidateSearchCache();
      const auto start = Clock::now();
      benchmark::DoNotOptimize(index->SmartSearch(q.text));
      ms.push_back(1e3 * seconds(Clock::now() - start));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };

  std::vector<double> rest;
  for (int i = 0; i < 5; ++i) searchPass(rest);
  const double rssBefore = bench::ResidentBytes();
  const double anonBefore = bench::StatusBytes("RssAnon:");
  const double fileBefore = bench::StatusBytes("RssFile:");
  const indexer::FileIndex::MemoryParts partsBefore = index->MemoryByPart();
  const double sqliteBefore = static_cast<double>(sqlite3_memory_used());
  const HeapFigures heapBefore = HeapUsage();
  const double fdBefore = fdSeconds(root);

  auto volume = platform::OpenVolumeSource(root);
  if (!volume) {
    changes.Undo();
    state.SkipWithError("cannot open the tree");
    return;
  }
  indexer::ReconcileCounts counts;
  size_t statted = 0;
  size_t kept = 0;
  double catchUp = 0;
  double walkSeconds = 0;
  double cacheWrite = 0;
  std::vector<double> during;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread searcher([&] {
      while (!done.load()) searchPass(during);
    });
    const auto start = Clock::now();
    std::optional<indexer::IndexSnapshot> was(std::in_place, *index);
    auto listed = (*volume)->ListAgainst(*was);
    walkSeconds = seconds(Clock::now() - start);
    if (listed) {
      statted = listed->Entries.size();
      kept = listed->Kept.size();
      counts = indexer::Reconcile(*index, *was, std::move(*listed));
    }
    was.reset();
    const auto caughtUp = Clock::now();
    catchUp = seconds(caughtUp - start);
    if (!cache->Flush()) state.SkipWithError("the catch-up's database write failed");
    cacheWrite = seconds(Clock::now() - caughtUp);
    done = true;
    searcher.join();
    state.SetIterationTime(catchUp);
  }
  ReleaseFreeMemory();
  const double rssAfter = bench::ResidentBytes();
  const double anonAfter = bench::StatusBytes("RssAnon:");
  const double fileAfter = bench::StatusBytes("RssFile:");
  const indexer::FileIndex::MemoryParts partsAfter = index->MemoryByPart();
  const double sqliteAfter = static_cast<double>(sqlite3_memory_used());
  const HeapFigures heapAfter = HeapUsage();
  const double fdAfter = fdSeconds(root);
  index->Close();
  index.reset();
  changes.Undo();
  fs::remove_all(base);

  const double fd = (fdBefore + fdAfter) / 2;
  state.counters["catchup_s"] = catchUp;
  state.counters["walk_s"] = walkSeconds;
  state.counters["apply_s"] = catchUp - walkSeconds;
  state.counters["cache_write_s"] = cacheWrite;
  state.counters["fd_s"] = fd;
  state.counters["catchup_vs_fd"] = fd > 0 ? catchUp / fd : 0;
  state.counters["search_rest_ms"] = median(rest);
  state.counters["search_during_ms"] = median(during);
  state.counters["search_ratio"] = median(rest) > 0 ? median(during) / median(rest) : 0;
  state.counters["search_passes_during"] = static_cast<double>(during.size() / std::size(bench::kQueries));
  state.counters["rss_before_mb"] = rssBefore / (1 << 20);
  state.counters["rss_after_mb"] = rssAfter / (1 << 20);
  state.counters["rss_ratio"] = rssBefore > 0 ? rssAfter / rssBefore : 0;
  state.counters["anon_before_mb"] = anonBefore / (1 << 20);
  state.counters["anon_after_mb"] = anonAfter / (1 << 20);
  // Where the growth goes: the index's own parts and SQLite's heap, after minus before.
  const auto grownMb = [](size_t after, size_t before) {
    return (static_cast<double>(after) - static_cast<double>(before)) / (1 << 20);
  };
  state.counters["grown_records_mb"] = grownMb(partsAfter.Records, partsBefore.Records);
  state.counters["grown_names_mb"] = grownMb(partsAfter.Names, partsBefore.Names);
  state.counters["grown_maps_mb"] = grownMb(partsAfter.Maps, partsBefore.Maps);
  state.counters["grown_sqlite_heap_mb"] = (sqliteAfter - sqliteBefore) / (1 << 20);
  // The allocator's view: live bytes against the pages it keeps for them.
  state.counters["grown_heap_live_mb"] = grownMb(heapAfter.Allocated, heapBefore.Allocated);
  state.counters["grown_heap_resident_mb"] = grownMb(heapAfter.Resident, heapBefore.Resident);
  state.counters["file_before_mb"] = fileBefore / (1 << 20);
  state.counters["file_after_mb"] = fileAfter / (1 << 20);
  state.counters["added"] = static_cast<double>(counts.Added);
  state.counters["removed"] = static_cast<double>(counts.Removed);
  state.counters["moved"] = static_cast<double>(counts.Moved);
  state.counters["updated"] = static_cast<double>(counts.Updated);
  state.counters["statted"] = static_cast<double>(statted);
  state.counters["kept"] = static_cast<double>(kept);
}

int registerAll() {
  log::SetSink([](std::string_view) {});
  benchmark::RegisterBenchmark("CatchUp/1pct", catchUpBench)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  return 0;
}

const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
