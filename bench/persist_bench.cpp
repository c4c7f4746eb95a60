// Index persistence and volume reading at the scale of a real disk:
//   BM_BulkInsert        saving 1M records into a fresh cache database
//   BM_CachedStart       opening the cache, LoadAll with a complete path cache, and
//                        the in-memory index built from the records
//   BM_FirstCachedStart  the same without a path cache (all paths rebuilt, file written)
//   BM_VolumeWalk        the Linux volume source over a tree on disk
//   BM_FdFindWalk        fdfind --hidden --no-ignore over the same tree, for comparison
// Data: $QV_DATASET_DIR/listing-1m.tsv (scripts/gen-dataset); the tree is
// $QV_BENCH_TREE, made once with `python3 tools/make_tree.py <dir>`.
// QV_BENCH_LOG=1 keeps the cache's log lines, which time each phase.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/log.h"
#include "indexer/cache_database.h"
#include "indexer/file_index.h"
#include "platform/volume_source.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// ref TAB parent TAB name TAB is_dir TAB mtime, after a '#' header line.
const std::vector<indexer::FileInfo>& listing() {
  static const std::vector<indexer::FileInfo> records = [] {
    std::vector<indexer::FileInfo> out;
    std::ifstream in(fs::path(env("QV_DATASET_DIR", "bench/data")) / "listing-1m.tsv");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::string_view rest = line;
      auto field = [&rest] {
        std::size_t tab = rest.find('\t');
        std::string_view f = rest.substr(0, tab);
        rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
        return f;
      };
      indexer::FileInfo r;
      r.FileReference = std::stoull(std::string(field()));
      r.ParentReference = std::stoull(std::string(field()));
      r.Name = field();
      r.IsDir = field() == "1";
      r.Attributes = r.IsDir ? indexer::kAttributeDirectory : 0;
      r.ModTime = indexer::FileTimeFromUnix(std::stoll(std::string(field())));
      out.push_back(std::move(r));
    }
    return out;
  }();
  return records;
}

fs::path cacheDir(const char* name) { return fs::temp_directory_path() / (std::string("qv-persist-bench-") + name); }

std::unique_ptr<indexer::BinaryCache> openCache(const fs::path& dir) {
  auto cache = indexer::BinaryCache::Open(dir, indexer::PathStyle::Windows());
  return cache ? std::move(*cache) : nullptr;
}

bool haveListing(benchmark::State& state) {
  if (!listing().empty()) return true;
  state.SkipWithError("no listing: run scripts/gen-dataset and set QV_DATASET_DIR");
  return false;
}

void BM_BulkInsert(benchmark::State& state) {
  if (!haveListing(state)) return;
  const auto dir = cacheDir("bulk");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
    auto cache = openCache(dir);
    if (!cache || !cache->BulkInsert(listing())) state.SkipWithError("bulk insert failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * listing().size()));
  fs::remove_all(dir);
}

// A cache holding the listing; with `pathCache` its path cache file is complete.
fs::path preparedCache(const char* name, bool pathCache) {
  const auto dir = cacheDir(name);
  fs::remove_all(dir);
  auto cache = openCache(dir);
  if (!cache || !cache->BulkInsert(listing())) return {};
  if (pathCache && !cache->BuildPathCache(listing())) return {};
  return dir;
}

void BM_CachedStart(benchmark::State& state) {
  if (!haveListing(state)) return;
  const auto dir = preparedCache("start", true);
  for (auto _ : state) {
    auto cache = openCache(dir);
    auto records = cache ? cache->LoadAll() : Fail("open failed");
    if (!records || records->size() != listing().size()) state.SkipWithError("load failed");
    auto index = std::make_unique<indexer::FileIndex>(indexer::PathStyle::Windows());
    if (records) index->LoadFilesIntoMemory(*records);
    benchmark::DoNotOptimize(index->GetFileCount());
    state.PauseTiming();  // freeing a million records is not part of a start
    records = {};
    index.reset();
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}

void BM_FirstCachedStart(benchmark::State& state) {
  if (!haveListing(state)) return;
  const auto dir = preparedCache("first", false);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(dir / "path_cache.bin");
    state.ResumeTiming();
    auto cache = openCache(dir);
    auto records = cache ? cache->LoadAll() : Fail("open failed");
    if (!records || records->size() != listing().size()) state.SkipWithError("load failed");
    state.PauseTiming();
    records = {};
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}

bool haveTree(benchmark::State& state, std::string& root) {
  root = env("QV_BENCH_TREE", "");
  if (!root.empty() && fs::is_directory(root)) return true;
  state.SkipWithError("no tree: set QV_BENCH_TREE to a folder made by tools/make_tree.py");
  return false;
}

void BM_VolumeWalk(benchmark::State& state) {
  std::string root;
  if (!haveTree(state, root)) return;
  std::size_t entries = 0;
  for (auto _ : state) {
    auto source = platform::OpenVolumeSource(root);
    auto listed = source ? (*source)->EnumerateFiles() : Fail("open failed");
    if (!listed) state.SkipWithError("walk failed");
    entries = listed ? listed->size() : 0;
  }
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_FdFindWalk(benchmark::State& state) {
  std::string root;
  if (!haveTree(state, root)) return;
  const std::string command = "fdfind --hidden --no-ignore . '" + root + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("fdfind failed (is fd-find installed?)");
  }
}

const bool quiet = [] {
  if (env("QV_BENCH_LOG", "").empty()) log::SetSink([](std::string_view) {});
  return true;
}();

BENCHMARK(BM_BulkInsert)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(BM_CachedStart)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(5);
BENCHMARK(BM_FirstCachedStart)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(2);
BENCHMARK(BM_VolumeWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(5);
BENCHMARK(BM_FdFindWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
