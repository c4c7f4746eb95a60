#pragma once
// Test support: the process log's lines while a LogCapture lives (it takes the
// logger's one sink, so one capture at a time).
//
//   LogCapture logs;
//   DoSomething();
//   EXPECT_TRUE(logs.Has("✓ Done"));

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"

namespace quorvane {

class LogCapture {
 public:
  LogCapture() {
    log::SetSink([this](std::string_view m) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(m);
    });
  }
  ~LogCapture() { log::SetSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool Has(const std::string& line) {
    auto l = Lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
};

}  // namespace quorvane
