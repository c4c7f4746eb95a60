// What the system under the launcher charges for the few things a search asks of
// it, so that a Windows build under Wine and the Linux build can be set side by
// side: starting a thread, waking a waiting thread (the standard condition variable
// and CondVar), an allocation from one thread and from four at once, one call over
// a kept loopback HTTP connection, and on Windows a file icon from the shell, by
// type and for a program's own file. Medians of many rounds, printed one a line.
//
//   build/bench/system_costs                       (Linux, make bench)
//   wine build-windows/bench/system_costs.exe [program.exe]   (make windows)
//
// Not a test and not a Google Benchmark program: the Windows build has no
// benchmark library, and these are single figures to compare, not a suite.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The median time of `rounds` calls of `step`, in microseconds.
double medianMicros(int rounds, const std::function<void()>& step) {
  std::vector<double> times;
  times.reserve(static_cast<size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    step();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
  return times[static_cast<size_t>(rounds / 2)];
}

void print(const char* what, double micros) { std::printf("%-52s %10.2f us\n", what, micros); }

// One wake and its answer between two threads waiting on `Cv` in turn.
template <class Cv>
double pingPong() {
  quorvane::Mutex mu;
  Cv cv;
  int turn = 0;  // 1: the other thread's, 0: this one's
  bool stop = false;
  std::thread other([&] {
    quorvane::MutexLock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return turn == 1 || stop; });
      if (stop) return;
      turn = 0;
      cv.notify_all();
    }
  });
  const double micros = medianMicros(2000, [&] {
    quorvane::MutexLock lock(mu);
    turn = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return turn == 0; });
  });
  {
    quorvane::MutexLock lock(mu);
    stop = true;
  }
  cv.notify_all();
  other.join();
  return micros;
}

// Allocations of mixed small sizes and their release, a thousand at a time, on
// `threads` threads at once; per allocation and release. Each thread makes a
// hundred thousand, so that starting it hardly counts.
double allocations(int threads) {
  constexpr int kBatch = 1000;
  constexpr int kBatches = 100;
  return medianMicros(5,
                      [&] {
                        std::vector<std::thread> all;
                        for (int t = 0; t < threads; ++t) {
                          all.emplace_back([] {
                            std::vector<void*> blocks(kBatch);
                            for (int b = 0; b < kBatches; ++b) {
                              for (int i = 0; i < kBatch; ++i) blocks[i] = std::malloc(16 + (i * 37) % 300);
                              for (void* p : blocks) std::free(p);
                            }
                          });
                        }
                        for (std::thread& t : all) t.join();
                      }) /
         (kBatch * kBatches);
}

double loopbackCall() {
  httplib::Server server;
  // Without, the answer's head and body wait for each other's acknowledgement.
  server.set_tcp_nodelay(true);
  server.Post("/call", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(16 * 1024, 'x'), "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const std::string body = R"({"method":"SearchFiles","args":["report"]})";
  const double micros = medianMicros(500, [&] { (void)client.Post("/call", body, "application/json"); });
  server.stop();
  serving.join();
  return micros;
}

#if defined(_WIN32)
double shellIcon(const std::wstring& path, UINT flags) {
  SHFILEINFOW info{};
  return medianMicros(20, [&] {
    (void)SHGetFileInfoW(path.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_SYSICONINDEX | flags);
  });
}
#endif

}  // namespace

int main(int argc, char** argv) {
  print("thread start and join", medianMicros(200, [] { std::thread([] {}).join(); }));
  print("wake and answer, std::condition_variable_any", pingPong<std::condition_variable_any>());
  print("wake and answer, CondVar", pingPong<quorvane::CondVar>());
  print("malloc and free, one thread", allocations(1));
  print("malloc and free, four threads at once", allocations(4));
  print("HTTP call over a kept loopback connection (16 KB)", loopbackCall());
#if defined(_WIN32)
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  (void)shellIcon(L"warm-up.txt", SHGFI_USEFILEATTRIBUTES);
  print("shell icon index by type (.txt)", shellIcon(L"report.txt", SHGFI_USEFILEATTRIBUTES));
  // A program of the system's own, or the one named, has an icon of its own read
  // from the file.
  std::wstring program = argc > 1 ? std::filesystem::path(argv[1]).wstring() : L"C:\\windows\\notepad.exe";
  print("shell icon index of a program's own file", shellIcon(program, 0));
#else
  (void)argc;
  (void)argv;
#endif
  return 0;
}
