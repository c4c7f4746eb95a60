// The live index on a real tree with the real change watcher:
//  - BM_CreationBurst: 10,000 files created over 100 new folders; the time from the
//    last creation until the count and a search show all of them;
//  - BM_RenameLargeFolder: a folder with 100,000 descendants renamed; the time from
//    the rename until every descendant's path is rewritten.
// The tree lives in the temporary folder; QV_LIVE_MECHANISM=inotify forces inotify.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "common/log.h"
#include "indexer/build_index.h"
#include "indexer/cache_database.h"
#include "indexer/file_index.h"
#include "indexer/usn_watcher.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using Clock = std::chrono::steady_clock;

// Both benchmarks change one real folder tree and poll the index until the watcher has carried the
// change over. LiveTree writes the files, builds the index by a scan and only then starts
// watching, so later changes reach the index as events. The benchmarks share this tree and leave
// it usable for the next round: the burst removes its files again, while the rename moves the big
// folder on to a new name. main owns the tree's lifetime.
constexpr int kBurstFolders = 100;
constexpr int kBurstFiles = 100;  // per folder
constexpr int kBigFolders = 100;
constexpr int kBigFiles = 1000;  // per folder

// The temporary stream closes at the end of the statement, so the one-byte file is complete on
// return.
void touch(const fs::path& p) { std::ofstream(p) << 'x'; }

struct LiveTree {
  fs::path base;
  fs::path root;
  std::unique_ptr<indexer::FileIndex> index;
  std::shared_ptr<indexer::BinaryCache> cache;
  std::unique_ptr<indexer::USNWatcher> watcher;
  int bigName = 0;  // the big folder is root/big<bigName>

  LiveTree() {
    base = fs::temp_directory_path() / ("qv-live-bench-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "vol");
    root = fs::canonical(base / "vol");
    for (int d = 0; d < kBigFolders; ++d) {
      const fs::path dir = root / "big0" / ("part" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < kBigFiles; ++f) touch(dir / ("item" + std::to_string(f) + ".dat"));
    }
    index = std::make_unique<indexer::FileIndex>(indexer::PathStyle::Posix(root.native()));
    // The cache lies beside vol, not in it, so its own writes cause no changes in the watched
    // tree.
    auto opened = indexer::BinaryCache::Open(base / "cache", index->Style());
    if (!opened) std::abort();
    cache = std::move(*opened);
    index->AttachCache(cache);
    const fs::path r = root;
    auto built = indexer::BuildIndex(*index, cache.get(), [r]() -> Expected<std::vector<indexer::FileEntry>> {
      auto source = platform::OpenVolumeSource(r);
      if (!source) return Fail(source.error());
      return (*source)->EnumerateFiles();
    });
    if (!built) std::abort();
    const char* forced = std::getenv("QV_LIVE_MECHANISM");
    // Only the exact value "inotify" forces the mechanism; an unset or different value leaves the
    // choice automatic.
    const auto mechanism = forced != nullptr && std::string_view(forced) == "inotify"
                               ? platform::ChangeMechanism::kInotify
                               : platform::ChangeMechanism::kAuto;
    watcher = std::make_unique<indexer::USNWatcher>(*index, mechanism);
    if (!watcher->Start()) std::abort();
  }
  // The watcher works on the index by reference and so stops before the index closes. The files go
  // last, when their removal no longer has to be followed.
  ~LiveTree() {
    watcher->Stop();
    index->Close();
    fs::remove_all(base);
  }

  // Polls every 500 microseconds, so a measured time can exceed the real one by about one pause.
  // On timeout it marks the benchmark as failed and returns.
  template <class Condition>
  void waitFor(benchmark::State& state, Condition&& condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!condition()) {
      if (Clock::now() > deadline) {
        state.SkipWithError("the index did not catch up within 120 s");
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
};

LiveTree* tree = nullptr;

void BM_CreationBurst(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    const std::int64_t before = tree->index->GetFileCount();
    const fs::path burst = tree->root / ("burst" + std::to_string(round++));
    const auto start = Clock::now();
    fs::create_directory(burst);
    for (int d = 0; d < kBurstFolders; ++d) {
      const fs::path dir = burst / ("folder" + std::to_string(d));
      fs::create_directory(dir);
      for (int f = 0; f < kBurstFiles; ++f) touch(dir / ("burstfile_" + std::to_string(d) + "_" + std::to_string(f)));
    }
    const auto created = Clock::now();
    // One burst folder, 100 subfolders and 100 * 100 files: before + 10,101.
    const std::int64_t expected = before + 1 + kBurstFolders + kBurstFolders * kBurstFiles;
    const std::string last = "burstfile_" + std::to_string(kBurstFolders - 1) + "_" + std::to_string(kBurstFiles - 1);
    // The search runs only once the count is right, which spares a query on each earlier poll.
    tree->waitFor(state,
                  [&] { return tree->index->GetFileCount() == expected && !tree->index->SmartSearch(last).empty(); });
    const auto reflected = Clock::now();
    // Counts from the last creation, so work the watcher finished during the burst is not
    // included; create_s reports the creation itself.
    state.SetIterationTime(std::chrono::duration<double>(reflected - created).count());
    state.counters["create_s"] = std::chrono::duration<double>(created - start).count();

    state.PauseTiming();
    fs::remove_all(burst);
    // The next round takes its starting count from the index, so the removals must have arrived
    // first.
    tree->waitFor(state, [&] { return tree->index->GetFileCount() == before; });
    state.ResumeTiming();
  }
}

void BM_RenameLargeFolder(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path from = tree->root / ("big" + std::to_string(tree->bigName));
    const fs::path to = tree->root / ("big" + std::to_string(tree->bigName + 1));
    // In the first round this is big1/part99/item999.dat, a path the index can find only after the
    // rename has reached that file.
    const std::string deepest =
        (to / ("part" + std::to_string(kBigFolders - 1)) / ("item" + std::to_string(kBigFiles - 1) + ".dat")).native();
    const auto start = Clock::now();
    fs::rename(from, to);
    tree->waitFor(state, [&] { return tree->index->GetFileRefByPath(deepest).has_value(); });
    const auto done = Clock::now();
    // The next round starts from the new name: big0 to big1, then big1 to big2.
    ++tree->bigName;
    state.SetIterationTime(std::chrono::duration<double>(done - start).count());
  }
  // 100 + 100 * 1000 = 100,100 folders and files, without the renamed folder itself.
  state.counters["descendants"] = kBigFolders + kBigFolders * kBigFiles;
}

BENCHMARK(BM_CreationBurst)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_RenameLargeFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  log::SetSink([](std::string_view) {});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Built after the arguments are checked, so a mistyped flag does not cost the writing of 100,000
  // files.
  tree = new LiveTree();
  benchmark::RunSpecifiedBenchmarks();
  // The destructor does the clean-up; a plain global pointer would leave the watcher running and
  // the files on disk.
  delete tree;
  benchmark::Shutdown();
  return 0;
}
