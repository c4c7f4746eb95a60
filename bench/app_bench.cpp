// What the bridge adds to a search: SearchFiles called in process and the same call
// through the browser shell's HTTP bridge (POST /bridge/call, reply parsed), over a
// generated index of 1M records, each with the search result cache cleared first.
//
//   BridgeSearch/1m/<query>  inproc_median_ms, bridge_median_ms, overhead_median_ms
//                            (difference of the medians), bridge_p90_ms, bridge_max_ms,
//                            results, forgiven (results marked as matched with
//                            accents or a typo forgiven)

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/file_index_part.h"
#include "common/log.h"
#include "dataset.h"
#include "indexer/volume_index.h"
#include "platform/browser_shell.h"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

// Puts direct SearchFiles calls and the same calls posted over loopback side by side on one shared
// application, shell and client, set up when the first benchmark runs. The listing enters through
// a volume scan source, and running() returns only after the index reports ready. Each iteration
// clears the search cache, times the direct call, clears it again and times the post. The samples
// become counters after the loop.
const platform::EmbeddedFile kPage[] = {{"index.html", "<!doctype html>"}};

// Members are destroyed in reverse order: the client first, then the shell, and last the
// application that the shell was built on. index owns nothing; it points into the volume index
// handed to the application's part.
struct Running {
  std::unique_ptr<app::App> application;
  std::unique_ptr<platform::BrowserShell> shell;
  std::unique_ptr<httplib::Client> client;
  indexer::FileIndex* index = nullptr;
  std::string token;
};

// The application over the 1M listing in a browser shell, started once.
Running* running() {
  // The static keeps the outcome of the first call, a null one included, so a failed start is not
  // tried again for the later queries.
  static std::unique_ptr<Running> r = []() -> std::unique_ptr<Running> {
    auto records = bench::LoadListing(bench::DatasetDir() + "/listing-1m.tsv");
    if (!records) return nullptr;
    auto out = std::make_unique<Running>();
    fs::path config = fs::temp_directory_path() / "qv-app-bench";
    fs::create_directories(config);
    app::Parts parts;
    parts.configDir = [config]() -> Expected<fs::path> { return config; };
    parts.newIndex = [&out, records = std::make_shared<std::vector<indexer::FileInfo>>(std::move(*records))] {
      indexer::VolumeSources sources;
      // The listing as a scan of the volume reads it.
      sources.scan = [records]() -> Expected<indexer::VolumeScan> {
        indexer::VolumeScan scan;
        scan.Entries.reserve(records->size());
        for (const indexer::FileInfo& r : *records) {
          scan.Entries.push_back({r.Name, r.FileReference, r.ParentReference, r.Attributes, r.ModTime});
        }
        // The listing can be delivered only once: it is freed here so that it does not stay in
        // memory beside the index, and a second scan would yield no entries.
        records->clear();
        records->shrink_to_fit();
        return scan;
      };
      auto volume = std::make_unique<indexer::VolumeIndex>(indexer::PathStyle::Posix(), nullptr, std::move(sources));
      out->index = &volume->Index();
      return std::make_unique<app::FileIndexPart>(std::move(volume));
    };
    out->application = std::make_unique<app::App>(std::move(parts));
    out->shell = std::make_unique<platform::BrowserShell>(*out->application, app::LauncherWindowOptions(), kPage, 0);
    auto url = out->shell->Start();
    if (!url) return nullptr;
    out->token = url->substr(url->find("#token=") + 7);
    out->client = std::make_unique<httplib::Client>("127.0.0.1", out->shell->Port());
    out->client->set_keep_alive(true);
    out->client->set_tcp_nodelay(true);  // as browsers do
    // Keeps searches from being timed against a half-loaded index; the wait has no time limit.
    while (!out->application->GetIndexStatus()["ready"].get<bool>()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return out;
  }();
  return r.get();
}

// Takes a copy, so the caller's order survives the sort. The input must not be empty. With 40
// samples it picks v[20], the 21st smallest, without averaging the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void bridgeSearch(benchmark::State& state, const char* query) {
  Running* r = running();
  if (r == nullptr) {
    state.SkipWithError("listing missing: run scripts/gen-dataset");
    return;
  }
  const std::string body = DumpCompact(Json{{"method", "SearchFiles"}, {"args", {query}}});
  const httplib::Headers headers{{"Authorization", "Bearer " + r->token}};
  std::vector<double> inproc, bridge;
  size_t results = 0;
  size_t forgiven = 0;
  for (auto _ : state) {
    r->index->InvalidateSearchCache();
    auto t0 = std::chrono::steady_clock::now();
    results = r->application->SearchFiles(query).size();
    auto t1 = std::chrono::steady_clock::now();
    // Without this second clearing the posted call could be answered from the list the direct call
    // has just cached.
    r->index->InvalidateSearchCache();
    auto t2 = std::chrono::steady_clock::now();
    auto res = r->client->Post("/bridge/call", headers, body, "application/json");
    // Parsing belongs to the timed span, and a failed post becomes an error value so that one
    // check below covers both failures.
    auto reply = res ? ParseJson(res->body) : Expected<Json>(Fail("no answer"));
    auto t3 = std::chrono::steady_clock::now();
    // Equal result counts are required, since the two times compare only if both calls did the
    // same search.
    if (!reply || !(*reply)["result"].is_array() || (*reply)["result"].size() != results) {
      state.SkipWithError("bridge answer differs from the call in process");
      return;
    }
    forgiven = static_cast<size_t>(std::count_if((*reply)["result"].begin(), (*reply)["result"].end(),
                                                 [](const Json& f) { return f.contains("MatchedBy"); }));
    inproc.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    bridge.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    // Manual time is in seconds and covers the bridge call alone; the direct call shows up only in
    // the counters.
    state.SetIterationTime(std::chrono::duration<double>(t3 - t2).count());
  }
  state.counters["inproc_median_ms"] = median(inproc);
  state.counters["bridge_median_ms"] = median(bridge);
  state.counters["overhead_median_ms"] = median(bridge) - median(inproc);
  std::sort(bridge.begin(), bridge.end());
  // For 40 samples the index is 40 * 9 / 10 = 36, the 37th smallest.
  state.counters["bridge_p90_ms"] = bridge[bridge.size() * 9 / 10];
  state.counters["bridge_max_ms"] = bridge.back();
  state.counters["results"] = static_cast<double>(results);
  state.counters["forgiven"] = static_cast<double>(forgiven);
}

int registerAll() {
  log::SetSink([](std::string_view) {});
  // The last ones are answered only once accents, or a typo, are forgiven.
  for (const char* q : {"config", "puppeteer", "invoice 2023", "zzqxv", "zurich", "krakow", "dashbaord", "tempalte",
                        "documnet", "reprot", "screnshots"}) {
    benchmark::RegisterBenchmark((std::string("BridgeSearch/1m/") + q).c_str(), bridgeSearch, q)
        ->Iterations(40)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}
// Initialising this constant registers the benchmarks before main looks for them.
const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
