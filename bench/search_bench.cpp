// Search latency over generated volumes of 1M and 5M records (POSIX paths), with the
// result cache out of the way, and the memory the loaded index takes per record.
//
//   SmartSearch/<size>/<query>   median_ms, max_ms, p90_ms of the wall time over the
//                                repetitions; cpu_ms = median processor time of all
//                                threads (stable on a busy machine); results =
//                                records returned, forgiven = those of them that
//                                matched only with accents or a typo forgiven
//   SmartSearchCold/<size>/<query>  the same for a few queries, each search after
//                                the caches were flushed and the thread slept: what
//                                the first search after a pause in typing meets
//   Load/<size>                  load_s; rss_bytes_per_record (resident growth while
//                                loading, the records handed in excluded);
//                                accounted_bytes_per_record (the index's own count)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "dataset.h"
#include "indexer/file_index.h"
#include "search_set.h"

namespace {

using quorvane::indexer::FileIndex;
using quorvane::indexer::PathStyle;

struct LoadedIndex {
  std::unique_ptr<FileIndex> index;
  size_t records = 0;
  double loadSeconds = 0;
  double residentPerRecord = 0;
  double accountedPerRecord = 0;
};

// One index per listing, loaded on first use and kept for all queries.
LoadedIndex* loaded(const std::string& size) {
  static std::map<std::string, LoadedIndex> cache;
  if (auto it = cache.find(size); it != cache.end()) return it->second.index ? &it->second : nullptr;
  LoadedIndex& l = cache[size];
  auto records = quorvane::bench::LoadListing(quorvane::bench::DatasetDir() + "/listing-" + size + ".tsv");
  if (!records) return nullptr;
  l.records = records->size();
  l.index = std::make_unique<FileIndex>(PathStyle::Posix());
  // The records stay alive while the index is built, so the growth is the index alone.
  const double before = quorvane::bench::ResidentBytes();
  const auto start = std::chrono::steady_clock::now();
  l.index->LoadFilesIntoMemory(*records);
  l.loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  l.residentPerRecord = (quorvane::bench::ResidentBytes() - before) / static_cast<double>(l.records);
  l.accountedPerRecord = static_cast<double>(l.index->MemoryUsage()) / static_cast<double>(l.records);
  return &l;
}

// Typical first searches of a pass, timed with cold caches.
using quorvane::bench::Query;

const Query kColdQueries[] = {
    {"common_token", "config"},
    {"rare_token", "puppeteer"},
    {"prefix", "micro"},
    {"ext_and_token", ".pdf invoice"},
};

void loadBench(benchmark::State& state, const std::string& size) {
  LoadedIndex* l = loaded(size);
  if (l == nullptr) {
    state.SkipWithError("listing missing: run scripts/gen-dataset");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(l->index->GetFileCount());
  state.counters["records"] = static_cast<double>(l->records);
  state.counters["load_s"] = l->loadSeconds;
  state.counters["rss_bytes_per_record"] = l->residentPerRecord;
  state.counters["accounted_bytes_per_record"] = l->accountedPerRecord;
}

// Writes a buffer several times the size of the processor's caches, then lets the
// thread sleep: the state a search meets after the user has typed for a while and
// other programs (the page's browser, above all) have had the processor.
void coolDown() {
  static std::vector<char> other(256u << 20);
  for (size_t i = 0; i < other.size(); i += 64) other[i] = static_cast<char>(other[i] + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void searchBench(benchmark::State& state, const std::string& size, const Query& q, bool cold) {
  LoadedIndex* l = loaded(size);
  if (l == nullptr) {
    state.SkipWithError("listing missing: run scripts/gen-dataset");
    return;
  }
  l->index->InvalidateSearchCache();
  l->index->SmartSearch(q.text);  // warm-up, not timed
  std::vector<double> ms;
  std::vector<double> cpu;
  std::vector<quorvane::indexer::FileInfo> results;
  for (auto _ : state) {
    l->index->InvalidateSearchCache();
    if (cold) coolDown();
    const std::clock_t cpuStart = std::clock();
    const auto start = std::chrono::steady_clock::now();
    results = l->index->SmartSearch(q.text);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu.push_back(1e3 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC);
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1e3);
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  state.counters["cpu_ms"] = cpu[cpu.size() / 2];
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  state.counters["max_ms"] = ms.back();
  state.counters["results"] = static_cast<double>(results.size());
  state.counters["forgiven"] = static_cast<double>(std::count_if(results.begin(), results.end(), [](const auto& f) {
    return f.MatchedBy != quorvane::indexer::Forgiveness::kNone;
  }));
}

int registerAll() {
  quorvane::log::SetSink([](std::string_view) {});  // two log lines per search
  for (const std::string size : {"1m", "5m"}) {
    benchmark::RegisterBenchmark(("Load/" + size).c_str(), loadBench, size)->Iterations(1)->Unit(benchmark::kSecond);
    for (const Query& q : quorvane::bench::kQueries) {
      benchmark::RegisterBenchmark(("SmartSearch/" + size + "/" + q.label).c_str(), searchBench, size, q, false)
          ->Iterations(size == "1m" ? 60 : 20)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    for (const Query& q : kColdQueries) {
      benchmark::RegisterBenchmark(("SmartSearchCold/" + size + "/" + q.label).c_str(), searchBench, size, q, true)
          ->Iterations(size == "1m" ? 40 : 15)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}
const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
