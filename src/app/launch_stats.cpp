/*
 * Keeps launch counts and times in memory and writes them to a JSON file from a thread of its own.
 * RecordLaunch updates the map under launchStatsMux_, then sets savePending_ to wake saveLoop, so
 * a launch never waits for the disk. loadLaunchStats merges the file into the map and notes
 * whether it may later be replaced or deleted; saveLaunchStats obeys both flags. Search results
 * get their counts, and if asked their order, from annotateLaunchMetadata.
 */
#include "app/launch_stats.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/log.h"
#include "common/save_failures.h"
#include "common/utf8.h"
#include "platform/state_file.h"

namespace quorvane::app {
namespace fs = std::filesystem;

void to_json(OrderedJson& j, const LaunchRecord& r) {
  j = OrderedJson{{"path", r.Path}, {"launchCount", r.LaunchCount}, {"lastLaunched", r.LastLaunched}};
}

namespace {

std::int64_t systemClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The stored form: an object of {"count": int, "lastLaunched": int}; a missing key
// is 0. An entry of another shape is skipped and counted in `skipped`.
Expected<std::map<std::string, LaunchStat>> parseLaunchStats(std::string_view text, std::size_t& skipped) {
  auto doc = ParseJson(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return Fail("launch stats must be a JSON object");
  std::map<std::string, LaunchStat> out;
  // A null entry counts as all zero. A count such as 2.5 or "3" rejects the whole entry instead of
  // being rounded or converted.
  auto readEntry = [](const Json& value) -> std::optional<LaunchStat> {
    LaunchStat stat;
    if (value.is_null()) return stat;
    if (!value.is_object()) return std::nullopt;
    for (auto [key, field] : {std::pair{"count", &stat.Count}, std::pair{"lastLaunched", &stat.LastLaunched}}) {
      auto it = value.find(key);
      if (it == value.end() || it->is_null()) continue;
      if (!it->is_number_integer()) return std::nullopt;
      *field = it->get<std::int64_t>();
    }
    return stat;
  };
  for (const auto& [path, value] : doc->items()) {
    if (auto stat = readEntry(value)) {
      out[path] = *stat;
    } else {
      ++skipped;
    }
  }
  return out;
}

}  // namespace

// The saver thread starts inside the constructor and uses other members at once, so saver_ must be
// declared after them: members are initialised in the order of declaration. The default resolver
// holds a reference to env, which has to outlive this object.
LaunchStats::LaunchStats(DirResolver configDir, Clock clock, platform::Env& env)
    : env_(env),
      configDir_(configDir ? std::move(configDir) : DirResolver([&env] { return env.ConfigDir(); })),
      clock_(clock ? std::move(clock) : Clock(systemClock)),
      saver_([this](std::stop_token stop) { saveLoop(stop); }) {}

Expected<fs::path> LaunchStats::getLaunchStatsPath() const {
  auto dir = configDir_();
  if (!dir) return std::unexpected(dir.error());
  return *dir / kLaunchStatsFileName;
}

namespace {

// Only what a launch can name is kept: a whole path of a sensible length.
Status checkLaunchPath(std::string_view path) {
  if (path.size() > kMaxLaunchPathBytes) return Fail(fmt::format("launch path exceeds {} bytes", kMaxLaunchPathBytes));
  if (!fs::path(path).is_absolute()) return Fail("launch path is not absolute");
  return {};
}

}  // namespace

// The caller holds launchStatsMux_ for writing. The entry `keep` is spared because a path launched
// for the first time has count 1 and could be the first to go. With equal counts the older launch
// goes: count 2 at time 50 before count 2 at time 100.
void LaunchStats::trimLocked(std::string_view keep) {
  if (launchStats_.size() <= kMaxLaunchEntries) return;
  using Entry = std::map<std::string, LaunchStat>::iterator;
  std::vector<Entry> candidates;
  candidates.reserve(launchStats_.size());
  for (auto it = launchStats_.begin(); it != launchStats_.end(); ++it) {
    if (it->first != keep) candidates.push_back(it);
  }
  const size_t excess = std::min(launchStats_.size() - kMaxLaunchEntries, candidates.size());
  auto lessUsed = [](Entry a, Entry b) {
    if (a->second.Count != b->second.Count) return a->second.Count < b->second.Count;
    return a->second.LastLaunched < b->second.LastLaunched;
  };
  // Only the `excess` least used entries must come first, in whatever order, so a full sort is not
  // needed. Erasing from a map leaves the other stored iterators valid.
  std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(excess), candidates.end(),
                   lessUsed);
  for (size_t i = 0; i < excess; ++i) launchStats_.erase(candidates[i]);
}

Expected<LaunchRecord> LaunchStats::RecordLaunch(std::string_view rawPath) {
  std::string path(TrimASCIISpace(rawPath));
  // A blank path is no error: it gives an empty record and neither changes the map nor asks for a
  // save.
  if (path.empty()) return LaunchRecord{};
  if (Status st = checkLaunchPath(path); !st) return Fail(st.error());
  LaunchRecord record{path, 0, clock_()};
  {
    MutexLock lock(launchStatsMux_);
    LaunchStat& stat = launchStats_[path];
    stat.Count++;
    stat.LastLaunched = record.LastLaunched;
    record.LaunchCount = stat.Count;
    trimLocked(path);
  }
  {
    // The flag changes under the mutex, so the saver cannot miss it between testing the flag and
    // going to sleep. The map's lock is already released here.
    MutexLock lock(pendingMu_);
    savePending_ = true;
  }
  pendingCv_.notify_all();
  return record;
}

void LaunchStats::saveLoop(std::stop_token stop) {
  for (;;) {
    {
      MutexLock lock(pendingMu_);
      // The wait gives false only when a stop is requested with nothing pending, so a launch
      // recorded just before shutdown is still saved.
      if (!pendingCv_.wait(lock, stop, [&]() QV_REQUIRES(pendingMu_) { return savePending_; })) return;
      // Cleared before saving: a launch during the save sets it again and causes another round,
      // while several launches before one save share it.
      savePending_ = false;
    }
    if (Status st = saveLaunchStats(); ProcessSaveFailures().Report(kLaunchStatsStore, st)) {
      log::Printf("Failed to persist launch stats: {}", st.error());
    }
  }
}

void LaunchStats::annotateLaunchMetadata(std::vector<indexer::FileInfo>& files, bool sort) const {
  bool anyLaunched = false;
  {
    SharedLock lock(launchStatsMux_);
    for (indexer::FileInfo& f : files) {
      auto it = launchStats_.find(f.Path);
      f.LaunchCount = it == launchStats_.end() ? 0 : it->second.Count;
      f.LastLaunched = it == launchStats_.end() ? 0 : it->second.LastLaunched;
      anyLaunched = anyLaunched || f.LaunchCount > 0;
    }
  }
  if (!sort || !anyLaunched) return;
  // Runs after the lock is released, as it touches only `files`. Counts 0, 3, 0, 1 become 3, 1, 0,
  // 0, and the stable sort keeps the two unlaunched files in their search order.
  std::stable_sort(files.begin(), files.end(), [](const indexer::FileInfo& a, const indexer::FileInfo& b) {
    if (a.LaunchCount != b.LaunchCount) return a.LaunchCount > b.LaunchCount;
    // The counts are equal here; files with count 0 are not ordered by time, even if a stored
    // entry has one.
    return a.LaunchCount > 0 && a.LastLaunched > b.LastLaunched;
  });
}

void LaunchStats::loadLaunchStats() {
  auto path = getLaunchStatsPath();
  if (!path) {
    log::Printf("Failed to resolve launch stats path: {}", path.error());
    return;
  }
  std::map<std::string, LaunchStat> parsed;
  // Set once the decoder is called, so that the log can tell a file that could not be read from
  // one that could not be parsed.
  bool read = false;
  auto decode = [&](std::string_view text) {
    read = true;
    std::size_t skipped = 0;
    auto entries = parseLaunchStats(text, skipped);
    if (!entries) return Expected<std::size_t>(Fail(entries.error()));
    // Entries no launch could have made are left out too.
    for (const auto& [rawKey, stat] : *entries) {
      std::string key(TrimASCIISpace(rawKey));
      if (key.empty() || !checkLaunchPath(key)) {
        ++skipped;
      } else {
        parsed[key] = LaunchStat{std::max<std::int64_t>(stat.Count, 0), stat.LastLaunched};
      }
    }
    return Expected<std::size_t>(skipped);
  };
  platform::StateFileLoad load = platform::LoadStateFile(*path, "launch stats", decode, env_);
  if (load.error) log::Printf("Failed to {} launch stats: {}", read ? "parse" : "read", *load.error);
  // Reading and decoding are done by now, so other threads wait only for the merge.
  MutexLock lock(launchStatsMux_);
  fileMayBeReplaced_ = load.MayReplace();
  fileMayBeDeleted_ = load.Whole();
  for (auto& [key, stat] : parsed) launchStats_[key] = stat;
  // No stored key is empty, so every entry is a candidate when a long file is cut to the limit.
  trimLocked({});
}

Status LaunchStats::saveLaunchStats() {
  auto path = getLaunchStatsPath();
  if (!path) return std::unexpected(path.error());
  // Held from copying the map until the file is written, so that of two saves the one with older
  // data cannot finish last. The map's own lock covers only the copying, and launches can go on
  // during the write.
  MutexLock saveLock(saveMu_);
  Json doc = Json::object();
  bool mayReplace = true;
  bool mayDelete = true;
  {
    SharedLock lock(launchStatsMux_);
    for (const auto& [key, stat] : launchStats_) {
      if (stat.Count > 0) doc[key] = Json{{"count", stat.Count}, {"lastLaunched", stat.LastLaunched}};
    }
    mayReplace = fileMayBeReplaced_;
    mayDelete = fileMayBeDeleted_;
  }
  if (!mayReplace) return Fail("the unreadable launch stats file is kept as it is");
  if (doc.empty()) {
    // Empty only because the file did not load whole: what it holds is not ours to drop.
    if (!mayDelete) return {};
    return env_.RemoveFile(*path);
  }
  return env_.ReplaceFileWhole(*path, DumpIndented(doc), 0600);
}

std::map<std::string, LaunchStat> LaunchStats::Snapshot() const {
  SharedLock lock(launchStatsMux_);
  return launchStats_;
}

}  // namespace quorvane::app
