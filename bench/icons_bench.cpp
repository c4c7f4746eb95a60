// Icons for a page of search results (100 records, a realistic mix of file types,
// launcher entries and programs, on disk in a temporary folder):
//   BM_FillUnseenResults      records this cache has never seen, icons of their types
//                             already drawn for earlier searches (the usual case)
//   BM_FillUnseenResultsCold  a fresh cache: every distinct icon drawn for this page
//   BM_FillSeenResults        the same page again (answered from the cache)
// The icon theme itself is loaded once before timing starts.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "iconcache/iconcache.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

constexpr int kPages = 60;

fs::path benchRoot() { return fs::temp_directory_path() / "qv-icons-bench"; }

// The files are removed when the program ends.
struct RemoveFilesAtExit {
  ~RemoveFilesAtExit() {
    std::error_code ec;
    fs::remove_all(benchRoot(), ec);
  }
} removeFilesAtExit;

// Types seen in a typical result page: name suffix and content.
struct Kind {
  std::string suffix;
  std::string content;
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> list = {
      {".txt", "notes"},
      {".md", "# title"},
      {".png", "x"},
      {".jpg", "x"},
      {".html", "<p>"},
      {".py", "pass"},
      {".cpp", "int x;"},
      {".h", "int"},
      {".json", "{}"},
      {".sh", "echo"},
      {".mp3", "x"},
      {".mp4", "x"},
      {".svg", "<svg"},
      {".csv", "a,b"},
      {".log", "line"},
      {".conf", "a=b"},
      {".pdf", "%PDF"},
      {".docx", "x"},
      {".zip", "PK"},
      {"", "plain words"},
      {".desktop", "[Desktop Entry]\nType=Application\nName=T\nExec=t\nIcon=utilities-terminal\n"},
      {".desktop", "[Desktop Entry]\nType=Application\nName=W\nExec=w\nIcon=web-browser\n"},
  };
  return list;
}

// kPages pages of 100 distinct files each (folders and programs included).
const std::vector<std::vector<indexer::FileInfo>>& pages() {
  static const std::vector<std::vector<indexer::FileInfo>> all = [] {
    fs::path root = benchRoot();
    fs::remove_all(root);
    std::vector<std::vector<indexer::FileInfo>> out(kPages);
    for (int p = 0; p < kPages; ++p) {
      fs::path dir = root / ("page" + std::to_string(p));
      fs::create_directories(dir);
      for (int i = 0; i < 100; ++i) {
        indexer::FileInfo record;
        record.Name = "report-" + std::to_string(i);
        if (i % 25 == 0) {
          fs::create_directories(dir / record.Name);
          record.IsDir = true;
        } else if (i % 25 == 1) {
          fs::copy_file("/bin/true", dir / record.Name);
        } else {
          const Kind& kind = kinds()[i % kinds().size()];
          record.Name += kind.suffix;
          std::ofstream(dir / record.Name) << kind.content;
        }
        record.Path = (dir / record.Name).string();
        out[p].push_back(record);
      }
    }
    // Load the icon theme outside the timed part.
    iconcache::IconCache().GetIconData((root / "page0" / "report-2.txt").string(), false);
    return out;
  }();
  return all;
}

void BM_FillUnseenResults(benchmark::State& state) {
  iconcache::IconCache cache;
  auto first = pages()[0];
  cache.FillIcons(first);
  int page = 1;
  for (auto _ : state) {
    auto records = pages()[page++];
    cache.FillIcons(records);
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_FillUnseenResults)->Iterations(kPages - 1)->Unit(benchmark::kMillisecond);

void BM_FillUnseenResultsCold(benchmark::State& state) {
  int page = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto cache = std::make_unique<iconcache::IconCache>();
    auto records = pages()[page++];
    state.ResumeTiming();
    cache->FillIcons(records);
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_FillUnseenResultsCold)->Iterations(kPages)->Unit(benchmark::kMillisecond);

void BM_FillSeenResults(benchmark::State& state) {
  iconcache::IconCache cache;
  auto records = pages()[0];
  cache.FillIcons(records);
  for (auto _ : state) {
    cache.FillIcons(records);
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_FillSeenResults)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
