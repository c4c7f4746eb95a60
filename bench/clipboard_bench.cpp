// Clipboard history: how long a large image takes from the capture to the listener,
// and how fast a search over a full history answers.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <random>

#include "clipboard/manager.h"

namespace quorvane::clipboard {
namespace {

// The desktop clipboard reduced to what the manager asks of it; Copy() runs the change
// handler on the calling thread, as the watch thread would.
class BenchSource : public platform::ClipboardSource {
 public:
  void Copy(platform::ClipboardContent content) {
    {
      std::lock_guard lock(mu_);
      content_ = std::move(content);
    }
    onChange_();
  }
  Expected<std::optional<platform::ClipboardContent>> Read() override {
    std::lock_guard lock(mu_);
    return content_;
  }
  Expected<std::unique_ptr<platform::ClipboardWatch>> Watch(std::function<void()> onChange) override {
    onChange_ = std::move(onChange);
    return std::make_unique<platform::ClipboardWatch>();
  }

 private:
  std::mutex mu_;
  std::optional<platform::ClipboardContent> content_;  // guarded by mu_
  std::function<void()> onChange_;
};

// Bytes that stand in for a PNG of `size` bytes; compressible data would flatter base64
// and hashing no more than noise does, so the content does not matter, only the size.
std::string imageBytes(size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

platform::ClipboardContent text(const std::string& t) {
  platform::ClipboardContent c;
  c.text = t;
  c.sourceApp = "editor";
  c.sourceTitle = "notes.txt";
  return c;
}

platform::ClipboardContent image(std::string png) {
  platform::ClipboardContent c;
  c.png = std::move(png);
  c.imageWidth = 1920;
  c.imageHeight = 1080;
  c.sourceApp = "screenshot";
  return c;
}

struct Fixture {
  BenchSource* source = nullptr;
  std::unique_ptr<Manager> manager;
  std::mutex mu;
  std::condition_variable cv;
  size_t notified = 0;  // guarded by mu

  // A full history: 450 texts and 50 images of `imageSize` bytes.
  explicit Fixture(size_t imageSize) {
    manager = NewManager({WithChangeListener([this](std::vector<Item>) {
                            std::lock_guard lock(mu);
                            ++notified;
                            cv.notify_all();
                          }),
                          WithClipboardSource([this]() -> Expected<std::unique_ptr<platform::ClipboardSource>> {
                            auto s = std::make_unique<BenchSource>();
                            source = s.get();
                            return s;
                          })});
    (void)manager->Start();
    for (int i = 0; i < 500; ++i) {
      if (i % 10 == 0) {
        source->Copy(image(imageBytes(imageSize, static_cast<std::uint32_t>(i))));
      } else {
        source->Copy(text("note " + std::to_string(i) + (i % 45 == 1 ? " invoice for march" : " lorem ipsum dolor")));
      }
    }
  }

  void WaitFor(size_t count) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return notified >= count; });
  }
};

// A new 4 MB PNG: read, hashed, encoded, merged into a full history (with 50 images of
// 1 MB), pruned, and the complete list delivered to the listener.
void BM_CaptureLargePNG(benchmark::State& state) {
  Fixture f(1 << 20);
  std::vector<std::string> pngs;
  for (std::uint32_t i = 0; i < 8; ++i) pngs.push_back(imageBytes(4 << 20, 1000 + i));
  size_t round = 0;
  for (auto _ : state) {
    // A distinct image each time, so each capture adds an item rather than refreshing one.
    std::string png = pngs[round % pngs.size()];
    png[0] = static_cast<char>(round / pngs.size());
    size_t before;
    {
      std::lock_guard lock(f.mu);
      before = f.notified;
    }
    f.source->Copy(image(std::move(png)));
    f.WaitFor(before + 1);
    ++round;
  }
  state.counters["items"] = static_cast<double>(f.manager->Items("").size());
}
BENCHMARK(BM_CaptureLargePNG)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

// A search over 500 items, 50 of them 1 MB images.
void BM_ItemsSearch(benchmark::State& state) {
  Fixture f(1 << 20);
  size_t found = 0;
  for (auto _ : state) {
    auto items = f.manager->Items("Invoice");
    found = items.size();
    benchmark::DoNotOptimize(items);
  }
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_ItemsSearch)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvane::clipboard

BENCHMARK_MAIN();
