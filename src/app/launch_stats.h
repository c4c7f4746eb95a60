#pragma once
// Launch statistics: how often and when each path was opened from the launcher.
// Search results carry them (LaunchCount, LastLaunched) and ranked results are
// re-sorted by them, the most launched first. Stored in "launch_stats.json" in the
// config folder: one object, keys the paths in ascending order, values
// {"count":…,"lastLaunched":…}, only entries launched at least once. At most
// kMaxLaunchEntries paths of at most kMaxLaunchPathBytes are kept, so one caller
// cannot grow the file (rewritten on each save) without bound.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/thread_annotations.h"
#include "indexer/types.h"
#include "platform/env.h"

namespace quorvane::app {

inline constexpr const char* kLaunchStatsFileName = "launch_stats.json";
inline constexpr std::size_t kMaxLaunchPathBytes = 4096;  // PATH_MAX on Linux
inline constexpr std::size_t kMaxLaunchEntries = 1000;

struct LaunchStat {
  std::int64_t Count = 0;         // never negative
  std::int64_t LastLaunched = 0;  // Unix seconds
};

// The answer of RecordLaunch; JSON keys "path", "launchCount", "lastLaunched".
struct LaunchRecord {
  std::string Path;
  std::int64_t LaunchCount = 0;
  std::int64_t LastLaunched = 0;
};
void to_json(OrderedJson& j, const LaunchRecord& r);

class LaunchStats {
 public:
  using DirResolver = std::function<Expected<std::filesystem::path>()>;
  using Clock = std::function<std::int64_t()>;  // Unix seconds

  // `configDir` defaults to the environment's configuration folder, `clock` to the
  // system clock; the file is read and written through `env`.
  explicit LaunchStats(DirResolver configDir = {}, Clock clock = {}, platform::Env& env = platform::SystemEnv());
  // Stops the save worker (a save it is running finishes first); a save it had not
  // started yet is dropped, so the owner saves once more before.
  ~LaunchStats() = default;
  LaunchStats(const LaunchStats&) = delete;
  LaunchStats& operator=(const LaunchStats&) = delete;

  // Counts one launch of the trimmed path (letter case kept) and schedules a save;
  // a blank path gives an empty record and changes nothing, a relative path or one
  // longer than kMaxLaunchPathBytes is an error and changes nothing. Beyond
  // kMaxLaunchEntries paths the least launched (at equal counts the longest
  // unlaunched) other path is forgotten. Saves requested while one runs are made
  // once, after it. A failed save is logged as "Failed to persist launch stats: <error>".
  Expected<LaunchRecord> RecordLaunch(std::string_view path);

  // Copies each file's statistics in (0 for paths never launched). With `sort`,
  // and when any file was launched, reorders stably: more launches first, at equal
  // counts the later launch first; files never launched keep their order after them.
  void annotateLaunchMetadata(std::vector<indexer::FileInfo>& files, bool sort) const;

  // Merges the stored file into the statistics, within the bounds RecordLaunch
  // keeps; entries that cannot be read are left out (and counted in the log). A
  // missing or empty file is no news; one that cannot be read at all is logged,
  // leaves the statistics as they were and is moved aside as
  // launch_stats.json.unreadable (platform/state_file.h).
  void loadLaunchStats();
  // Writes the entries launched at least once, replacing the file atomically, or
  // removes the file when there are none, unless the file did not load whole: then
  // an empty state leaves it alone. An unreadable file that could not be moved aside
  // is never replaced (an error). Saves run one at a time.
  Status saveLaunchStats();

  std::map<std::string, LaunchStat> Snapshot() const;

 private:
  Expected<std::filesystem::path> getLaunchStatsPath() const;
  void saveLoop(std::stop_token stop);
  // Forgets entries beyond kMaxLaunchEntries, least launched and oldest first, never `keep`.
  void trimLocked(std::string_view keep) QV_REQUIRES(launchStatsMux_);

  platform::Env& env_;
  DirResolver configDir_;
  Clock clock_;

  mutable SharedMutex launchStatsMux_;
  std::map<std::string, LaunchStat> launchStats_ QV_GUARDED_BY(launchStatsMux_);
  // What the last load allows a save to do to the file.
  bool fileMayBeReplaced_ QV_GUARDED_BY(launchStatsMux_) = true;
  bool fileMayBeDeleted_ QV_GUARDED_BY(launchStatsMux_) = true;

  Mutex saveMu_;  // serialises saveLaunchStats

  Mutex pendingMu_;
  std::condition_variable_any pendingCv_;
  bool savePending_ QV_GUARDED_BY(pendingMu_) = false;
  std::jthread saver_;        // last member: stopped first
};

}  // namespace quorvane::app
