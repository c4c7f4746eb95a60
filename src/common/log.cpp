#include "common/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/clib.h"
#include "common/thread_annotations.h"
#include "common/utf8.h"

namespace quorvane::log {
namespace {

// Made on first use, so logging works from any static initialiser.
struct Output {
  Mutex mu;
  Sink sink QV_GUARDED_BY(mu);
};
Output& output() {
  static Output out;
  return out;
}

// Formats a non-negative count of `unit`-sized ticks with up to `digits` decimals,
// trailing zeros trimmed ("1.5", "250", "2.001").
std::string decimal(std::int64_t value, std::int64_t unit, int digits) {
  // `unit` must be 10^digits; otherwise the padding count below could wrap around. For 2001000
  // with unit 1000000 and 6 digits, the remainder 1000 is padded to "001000" and trimmed to "001",
  // giving "2.001".
  std::string out = std::to_string(value / unit);
  std::int64_t frac = value % unit;
  if (frac == 0) return out;
  std::string f = std::to_string(frac);
  f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

std::atomic<bool>& debugSwitch() {
  // The environment is read once, before the first load or store, so it cannot overwrite a later
  // SetDebugEnabled.
  static std::atomic<bool> enabled = [] {
    const char* value = std::getenv("QUORVANE_DEBUG");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return enabled;
}

}  // namespace

// Relaxed order is enough because the flag guards no other data.
bool DebugEnabled() { return debugSwitch().load(std::memory_order_relaxed); }

void SetDebugEnabled(bool enabled) { debugSwitch().store(enabled, std::memory_order_relaxed); }

void SetSink(Sink s) {
  Output& out = output();
  MutexLock lock(out.mu);
  out.sink = std::move(s);
}

void Line(std::string_view message) {
  Output& out = output();
  MutexLock lock(out.mu);
  if (out.sink) {
    out.sink(message);
    return;
  }
  std::time_t now = std::time(nullptr);
  const std::tm tm = LocalTime(now);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = prefix;
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Windows' C runtime buffers stderr when it is a pipe or a file; a line should be
  // there when it is written, not when a block fills or the program ends.
  std::fflush(stderr);
}

std::string Duration(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign;
  // Negating INT64_MIN overflows; such a duration is never logged in practice.
  if (ns < 0) {
    sign = "-";
    // INT64_MIN has no positive counterpart, so it is shown one nanosecond short.
    ns = ns == INT64_MIN ? INT64_MAX : -ns;
  }
  if (ns < 1000) return sign + std::to_string(ns) + "ns";
  if (ns < 1000000) return sign + decimal(ns, 1000, 3) + "µs";
  if (ns < 1000000000) return sign + decimal(ns, 1000000, 6) + "ms";
  std::string out;
  std::int64_t hours = ns / 3600000000000LL;
  ns %= 3600000000000LL;
  std::int64_t minutes = ns / 60000000000LL;
  ns %= 60000000000LL;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Zero minutes are kept after hours: 3600 s gives "1h0m0s", while 123.5 s gives "2m3.5s".
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += decimal(ns, 1000000000, 9) + "s";
  return sign + out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const Rune rune = DecodeRune(s, i);
    if (rune.Invalid()) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      // Skips a single byte, so decoding resumes at the very next one and no valid text after a
      // bad byte is lost.
      ++i;
      continue;
    }
    const auto [r, len] = rune;
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r < 0x20 || r == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
        } else if (r == 0xA0 || r == 0xAD || (r >= 0x2028 && r <= 0x2029) || r == 0xFEFF ||
                   (r >= 0x80 && r < 0xA0)) {
          // Invisible or line-breaking code points stay visible as escapes.
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += "\"";
  return out;
}

}  // namespace quorvane::log
