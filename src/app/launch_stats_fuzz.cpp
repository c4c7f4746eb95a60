// The launch statistics file is read back at every start and may have been edited
// or damaged: loading must never fail hard, and what it keeps must stay within the
// bounds a launch itself keeps (absolute trimmed paths of bounded length, at most
// kMaxLaunchEntries of them, no negative counts).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "app/launch_stats.h"
#include "common/log.h"
#include "common/utf8.h"

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::string name = (std::filesystem::temp_directory_path() / "launch_stats_fuzz.XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    quorvane::log::SetSink([](std::string_view) {});
    return std::filesystem::path(name);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::app;
  {
    std::ofstream out(folder() / kLaunchStatsFileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  LaunchStats stats([] { return folder(); }, [] { return std::int64_t{0}; });
  stats.loadLaunchStats();
  auto kept = stats.Snapshot();
  if (kept.size() > kMaxLaunchEntries) std::abort();
  for (const auto& [path, stat] : kept) {
    bool bounded = !path.empty() && path.size() <= kMaxLaunchPathBytes && path.front() == '/';
    if (!bounded || quorvane::TrimASCIISpace(path) != path || stat.Count < 0) std::abort();
  }
  return 0;
}
