// From process start to the first answered search on a cached index of 1M records:
// the real program in browser-shell mode over a prepared cache database, asked for
// SearchFiles("report") until the answer holds files.
//
//   CachedStart/1m   first_answer_median_s, first_answer_max_s over the measured
//                    starts (one unmeasured start before them writes the path cache)

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/index_pipeline.h"
#include "common/log.h"
#include "dataset.h"
#include "indexer/cache_database.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

// Prepares a cache for a 1M-record index under one temporary folder, then repeatedly launches the
// program as a child process and polls its HTTP bridge until a search returns rows. The child
// announces its port and token on its first output line, which timedStart parses to reach it.
// prepareCache must come first, as it wipes this folder and sets up the home that later starts
// use. One failed start ends the benchmark with its error.
const fs::path kBase = fs::temp_directory_path() / "qv-start-bench";

// The program next to this benchmark's build: <build>/src/quorvane.
fs::path programPath() {
  if (const char* p = std::getenv("QV_QUORVANE"); p != nullptr && *p != '\0') return p;
  // Two parents up from the binary is the build folder: /b/bench/app_start_bench leads to
  // /b/src/quorvane. A non-empty QV_QUORVANE takes precedence.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "quorvane";
}

// Writes the 1M listing into the cache database of an index over kBase/volume.
Status prepareCache() {
  auto records = bench::LoadListing(bench::DatasetDir() + "/listing-1m.tsv");
  if (!records) return Fail("listing missing: run scripts/gen-dataset");
  fs::remove_all(kBase);
  fs::create_directories(kBase / "volume");
  fs::create_directories(kBase / "home" / ".local" / "share");
  ::setenv("HOME", (kBase / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (kBase / "home" / ".local" / "share").c_str(), 1);
  const std::string root = fs::canonical(kBase / "volume").string();
  // Listing paths start at "/", so /docs/a.txt becomes <root>/docs/a.txt, below the same resolved
  // root that picks the cache folder.
  for (auto& r : *records) r.Path = root + r.Path;
  auto dir = app::indexCacheDirFor(root);
  if (!dir) return Fail(dir.error());
  auto cache = indexer::BinaryCache::Open(*dir, indexer::PathStyle::Posix(root));
  if (!cache) return Fail(cache.error());
  if (auto st = (*cache)->BulkInsert(*records); !st) return st;
  // The result of closing is passed on, so a cache that fails to close is not measured.
  return (*cache)->Close();
}

// One start: seconds until SearchFiles answered with files.
Expected<double> timedStart() {
  // HOME and XDG_DATA_HOME match the values set in prepareCache. Both service addresses stay on
  // the loopback interface, and stderr goes to a log so that the pipe carries standard output
  // only.
  const std::string command = "env HOME=" + (kBase / "home").string() +
                              " XDG_DATA_HOME=" + (kBase / "home" / ".local" / "share").string() +
                              " DISPLAY= QUORVANE_SHELL=browser QUORVANE_VOLUME_ROOT=" + (kBase / "volume").string() +
                              " QUORVANE_SERVICE_URL=http://127.0.0.1:9 QUORVANE_RATES_URL=http://127.0.0.1:9 " +
                              programPath().string() + " 2>>" + (kBase / "program.log").string();
  // Taken before popen, so launching the shell and env counts towards the start time.
  const auto start = std::chrono::steady_clock::now();
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return Fail("cannot start " + programPath().string());
  char line[512] = {};
  if (std::fgets(line, sizeof line, out) == nullptr) {
    ::pclose(out);
    return Fail("the program printed no UI line");
  }
  std::smatch m;
  std::string text = line;
  if (!std::regex_search(text, m, std::regex(R"(127\.0\.0\.1:(\d+)/#token=([0-9a-f]+))"))) {
    ::pclose(out);
    return Fail("unexpected UI line: " + text);
  }
  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  client.set_tcp_nodelay(true);
  const httplib::Headers auth{{"Authorization", "Bearer " + m[2].str()}};
  double seconds = -1;
  // The pauses alone add up to 6000 * 5 ms = 30 s; time spent in the requests comes on top.
  for (int i = 0; i < 6000 && seconds < 0; ++i) {
    auto res = client.Post("/bridge/call", auth, R"({"method":"SearchFiles","args":["report"]})", "application/json");
    // An early answer without files has "rows":[] and does not match; the second bracket proves at
    // least one row.
    if (res && res->body.size() > 20 && res->body.find("\"rows\":[[") != std::string::npos) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Sent after a timeout too, because pclose waits for the child to exit and would block while it
  // keeps running.
  client.Post("/bridge/shell", auth, R"({"op":"Quit","args":[]})", "application/json");
  ::pclose(out);
  if (seconds < 0) return Fail("no search answer within 30 s");
  return seconds;
}

void cachedStart(benchmark::State& state) {
  if (auto st = prepareCache(); !st) {
    state.SkipWithError(st.error().Text().c_str());
    return;
  }
  if (auto warm = timedStart(); !warm) {
    state.SkipWithError(warm.error().Text().c_str());
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    auto t = timedStart();
    if (!t) {
      state.SkipWithError(t.error().Text().c_str());
      return;
    }
    times.push_back(*t);
    state.SetIterationTime(*t);
  }
  std::sort(times.begin(), times.end());
  // With five starts this is times[2], the third fastest.
  state.counters["first_answer_median_s"] = times[times.size() / 2];
  state.counters["first_answer_max_s"] = times.back();
}

int registerAll() {
  log::SetSink([](std::string_view) {});
  benchmark::RegisterBenchmark("CachedStart/1m", cachedStart)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
  return 0;
}
const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
