#pragma once
// The process-wide logger: one line per message on stderr, prefixed with the local
// date and time as "YYYY/MM/DD HH:MM:SS ". Never pass a token or other secret.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quorvane::log {

// Writes one already-formatted message.
void Line(std::string_view message);

template <class... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Line(fmt::format(format, std::forward<Args>(args)...));
}

// Diagnostic lines ("[index] remove: …", "[DEBUG] …") are written only when the
// environment has QUORVANE_DEBUG=1 at first use; over a whole disk they would bury
// everything else. This is the one switch every such line goes through.
bool DebugEnabled();
// Tests turn the switch on and off without touching the environment.
void SetDebugEnabled(bool enabled);

template <class... Args>
void Debugf(fmt::format_string<Args...> format, Args&&... args) {
  if (DebugEnabled()) Line(fmt::format(format, std::forward<Args>(args)...));
}

// Tests capture log lines (message text without the time prefix) with a sink;
// while one is set nothing goes to stderr. Pass nullptr to restore stderr.
using Sink = std::function<void(std::string_view message)>;
void SetSink(Sink sink);

// Lets a recurring line through at most once per `interval`, the first only once a
// whole interval has passed: a long step's progress is worth a line a second, a
// short step has nothing to report. Not thread-safe; one per loop.
class Throttle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Throttle(std::chrono::steady_clock::duration interval, Clock now = std::chrono::steady_clock::now)
      : interval_(interval), now_(std::move(now)), last_(now_()) {}
  // Whether the line may be written now; if so, the next one waits a whole interval.
  bool Due() {
    const auto now = now_();
    if (now - last_ < interval_) return false;
    last_ = now;
    return true;
  }

 private:
  std::chrono::steady_clock::duration interval_;
  Clock now_;
  std::chrono::steady_clock::time_point last_;
};

// How values appear in log messages.
// A duration the way people read it: "1.5s", "250ms", "2m3.5s", "0s", "1.2µs".
std::string Duration(std::chrono::nanoseconds d);
// %q: a double-quoted string with Go-style escapes ("\"", "\\", "\n", "\x00", "\u00a0").
std::string Quote(std::string_view s);
// %t
inline const char* Bool(bool b) { return b ? "true" : "false"; }

}  // namespace quorvane::log
