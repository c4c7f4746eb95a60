// Resident memory of the whole process at rest, over the 1M-entry tree on disk
// ($QV_BENCH_TREE): what a launcher keeps while it waits for the next key press.
//
//   AtRest/1M   a cached start, eight searches, then the release the application
//               makes once idle. Whole process: rss_mb and bytes_per_entry (VmRSS
//               over the live records). Where it goes, in MB:
//                 records, names, maps   the index's own structures
//                 search_cache           the cached result lists
//                 sqlite_heap            SQLite's page cache and other heap
//                 other_heap             every other live allocation
//                 allocator_slack        jemalloc's resident pages not in use
//                 path_cache_pages       resident pages of path_cache.bin
//                 database_pages         resident pages of file_index.db
//                 libraries              the program and its shared libraries
//                 rest                   stacks and whatever else is resident
//               Then a full rescan (the walk of the root and its reconciliation,
//               as after lost watcher events) and its release: rescan_rss_mb and
//               rescan_ratio (after over before). load_s is the cached start.
//
// The cache is made beforehand in a child process, so the process measured holds
// only what a cached start leaves; it lives in the temporary folder.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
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

constexpr int kSearches = 8;

Expected<std::vector<indexer::FileEntry>> walk(const fs::path& root) {
  auto source = platform::OpenVolumeSource(root);
  if (!source) return Fail(source.error());
  return (*source)->EnumerateFiles();
}

std::unique_ptr<indexer::FileIndex> openIndex(const fs::path& root, const fs::path& cacheDir) {
  auto index = std::make_unique<indexer::FileIndex>(indexer::PathStyle::Posix(root.native()));
  auto opened = indexer::BinaryCache::Open(cacheDir, index->Style());
  if (!opened) return nullptr;
  std::shared_ptr<indexer::BinaryCache> cache = std::move(*opened);
  index->AttachCache(cache);
  auto built = indexer::BuildIndex(*index, cache.get(), [&] { return walk(root); });
  if (!built) return nullptr;
  return index;
}

// The database from a full scan, then the path cache from the first cached start,
// in a child whose memory goes with it.
bool prepareCache(const fs::path& root, const fs::path& cacheDir) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    bool ok = true;
    for (int run = 0; run < 2 && ok; ++run) {
      auto index = openIndex(root, cacheDir);
      ok = index != nullptr;
      if (ok) index->Close();
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Resident bytes of the file mappings, by file kind, from /proc/self/smaps.
struct MappedFiles {
  double pathCache = 0;
  double database = 0;
  double libraries = 0;
};

MappedFiles mappedFiles() {
  MappedFiles out;
  std::error_code ec;
  const std::string self = fs::read_symlink("/proc/self/exe", ec).native();
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  double* current = nullptr;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first == "Rss:") {
      double kb = 0;
      fields >> kb;
      if (current != nullptr) *current += kb * 1024;
      continue;
    }
    if (first.find('-') == std::string::npos || first.back() == ':') continue;
    // A mapping's header: range, permissions, offset, device, inode, file.
    std::string perms, offset, device, inode, file;
    fields >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, file);
    current = nullptr;
    if (file.ends_with("path_cache.bin")) {
      current = &out.pathCache;
    } else if (file.find("file_index.db") != std::string::npos) {
      current = &out.database;
    } else if (file.find(".so") != std::string::npos || (!self.empty() && file == self)) {
      current = &out.libraries;
    }
  }
  return out;
}

double mb(double bytes) { return bytes / (1 << 20); }

void atRestBench(benchmark::State& state) {
  const char* tree = std::getenv("QV_BENCH_TREE");
  if (tree == nullptr || !fs::is_directory(tree)) {
    state.SkipWithError("QV_BENCH_TREE is not a folder: run scripts/run-bench");
    return;
  }
  const fs::path root = fs::canonical(tree);
  const fs::path cacheDir = fs::temp_directory_path() / ("qv-memory-bench-" + std::to_string(::getpid()));
  fs::remove_all(cacheDir);
  if (!prepareCache(root, cacheDir)) {
    fs::remove_all(cacheDir);
    state.SkipWithError("cannot make the cache of the tree");
    return;
  }

  std::unique_ptr<indexer::FileIndex> index;
  double loadSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    index = openIndex(root, cacheDir);
    loadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (!index) {
    fs::remove_all(cacheDir);
    state.SkipWithError("cached start failed");
    return;
  }
  for (int i = 0; i < kSearches; ++i) benchmark::DoNotOptimize(index->SmartSearch(bench::kQueries[i].text));
  // What the application does once no call has come for a while.
  ReleaseFreeMemory();

  const double entries = static_cast<double>(index->GetFileCount());
  const double rss = bench::ResidentBytes();
  const indexer::FileIndex::MemoryParts parts = index->MemoryByPart();
  const HeapFigures heap = HeapUsage();
  const MappedFiles files = mappedFiles();
  const double sqliteHeap = static_cast<double>(sqlite3_memory_used());
  const double indexBytes = static_cast<double>(parts.Records + parts.Names + parts.Maps + parts.SearchCache);

  state.counters["entries"] = entries;
  state.counters["load_s"] = loadSeconds;
  state.counters["rss_mb"] = mb(rss);
  state.counters["bytes_per_entry"] = entries > 0 ? rss / entries : 0;
  state.counters["records"] = mb(static_cast<double>(parts.Records));
  state.counters["names"] = mb(static_cast<double>(parts.Names));
  state.counters["maps"] = mb(static_cast<double>(parts.Maps));
  state.counters["search_cache"] = mb(static_cast<double>(parts.SearchCache));
  state.counters["sqlite_heap"] = mb(sqliteHeap);
  state.counters["path_cache_pages"] = mb(files.pathCache);
  state.counters["database_pages"] = mb(files.database);
  state.counters["libraries"] = mb(files.libraries);
  double accounted = indexBytes + sqliteHeap + files.pathCache + files.database + files.libraries;
  if (heap.Known) {
    const double allocated = static_cast<double>(heap.Allocated);
    const double resident = static_cast<double>(heap.Resident);
    state.counters["other_heap"] = mb(allocated - indexBytes - sqliteHeap);
    state.counters["allocator_slack"] = mb(resident - allocated);
    accounted = resident + files.pathCache + files.database + files.libraries;
  }
  state.counters["rest"] = mb(rss - accounted);

  // A full rescan of the same root, as after lost watcher events.
  if (auto walked = walk(root)) {
    benchmark::DoNotOptimize(indexer::Reconcile(*index, std::move(*walked)));
  }
  ReleaseFreeMemory();
  const double rescanRss = bench::ResidentBytes();
  state.counters["rescan_rss_mb"] = mb(rescanRss);
  state.counters["rescan_ratio"] = rss > 0 ? rescanRss / rss : 0;

  index->Close();
  index.reset();
  fs::remove_all(cacheDir);
}

int registerAll() {
  log::SetSink([](std::string_view) {});
  benchmark::RegisterBenchmark("AtRest/1M", atRestBench)->Iterations(1)->Unit(benchmark::kSecond);
  return 0;
}

const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
