// Instant answers as the search field asks for them on every keystroke: the whole
// processor (calculator, unit converter, colour provider, currency converter) on
// queries that are not about currencies, so no rates are loaded or fetched.
//
//   make bench   (or build-bench/bench/instant_bench --benchmark_repetitions=10)
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "instant/instant.h"
#include "platform/fs.h"

namespace {

using quorvane::instant::NewProcessor;
using quorvane::instant::Processor;

Processor& processor() {
  // Nothing listens on port 1; a currency query would fail fast instead of leaving the machine.
  static Processor p = NewProcessor({.baseURL = "http://127.0.0.1:1",
                                     .cachePath = quorvane::platform::TempDir() / "quorvane-bench-currency_rates.json",
                                     .now = {},
                                     .timeout = std::chrono::milliseconds(5000)});
  return p;
}

const std::vector<std::string>& queries() {
  static const std::vector<std::string> q = {
      "2 x 3 =",
      "sqrt(16) + 2^10",
      "1,000 * (3.5 - 1) / 7",
      "sin(30) + log(1000)",
      "10 km to mi",
      "100 km/h in mph",
      "50f to c",
      "1 gb",
      "#ff8000",
      "rgb(255, 128, 0)",
      "report.pdf",
      "hello world",
      "C:\\Users",
      "project notes 2024",
  };
  return q;
}

// One keystroke's worth: a single query, cycling through the mix.
void BM_ProcessorMixedQuery(benchmark::State& state) {
  Processor& p = processor();
  const auto& q = queries();
  size_t i = 0;
  for (auto _ : state) {
    auto results = p.Evaluate(q[i]);
    benchmark::DoNotOptimize(results);
    i = (i + 1) % q.size();
  }
}
BENCHMARK(BM_ProcessorMixedQuery);

void BM_ProcessorQuery(benchmark::State& state) {
  Processor& p = processor();
  const std::string& q = queries()[static_cast<size_t>(state.range(0))];
  state.SetLabel(q);
  for (auto _ : state) {
    auto results = p.Evaluate(q);
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_ProcessorQuery)->DenseRange(0, 13);

}  // namespace

BENCHMARK_MAIN();
