#pragma once
// Test support: a watch of a clipboard source whose handler reads the clipboard and
// keeps, in order, what each reading gave: the text, "<none>" for nothing, or the
// error's text.
//
//   ClipboardWatchLog log(*source);
//   ASSERT_TRUE(log.Why().empty()) << log.Why();
//   ... another program copies "a" ...
//   EXPECT_TRUE(log.WaitFor("a"));

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clipboard_source.h"

namespace quorvane::platform::testing {

class ClipboardWatchLog {
 public:
  explicit ClipboardWatchLog(ClipboardSource& source) {
    auto watch = source.Watch([this, &source] {
      auto content = source.Read();
      std::lock_guard lock(mu_);
      seen_.push_back(!content ? content.error().Text() : *content ? (*content)->text : "<none>");
      changed_.notify_all();
    });
    if (watch) {
      watch_ = std::move(*watch);
    } else {
      why_ = watch.error().Text();
    }
  }

  // Empty once the watch runs; otherwise why it does not.
  const std::string& Why() const { return why_; }

  // True once the latest reading gave `text` (within a generous bound).
  bool WaitFor(const std::string& text) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !seen_.empty() && seen_.back() == text; });
  }

  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // Ends the watch; a handler in progress finishes first.
  void Stop() { watch_.reset(); }

 private:
  std::string why_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
  std::unique_ptr<ClipboardWatch> watch_;  // last: it ends before what its handler uses
};

}  // namespace quorvane::platform::testing
