#pragma once
// The records the index holds and hands out, and the progress report of indexing.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "platform/file_entry.h"

namespace quorvane::indexer {

// The volume entry, its attribute bits and file times come from the platform layer.
using platform::FileEntry;
using platform::FileTimeFromUnix;
using platform::kAttributeDirectory;
using platform::kAttributeExecutable;
using platform::kAttributeHidden;
using platform::kAttributeReadOnly;
using platform::kAttributeReparsePoint;
using platform::kAttributeSystem;
using platform::kUnixEpochAsFileTime;
using platform::UnixFromFileTime;

// How a search result answered its query: by the plain tests of the name, or only
// once accents were ignored, or only with one typo allowed.
enum class Forgiveness : std::uint8_t { kNone, kAccents, kOneTypo };
// "accents" or "typo"; empty for kNone.
std::string_view ForgivenessName(Forgiveness f);

// One indexed file or directory as handed to callers. JSON keys are the field names.
struct FileInfo {
  std::string Path;
  std::string Name;
  bool IsDir = false;
  // Set on search results only; in JSON "accents" or "typo", left out for kNone.
  Forgiveness MatchedBy = Forgiveness::kNone;
  std::int64_t Size = 0;
  std::int64_t ModTime = 0;  // Windows file time, 0 when unknown
  std::uint32_t Attributes = 0;
  std::string IconPath;  // icon category key, not a path
  std::string IconData;
  std::uint64_t FileReference = 0;
  std::uint64_t ParentReference = 0;
  std::int64_t LaunchCount = 0;
  std::int64_t LastLaunched = 0;  // Unix seconds

  bool operator==(const FileInfo&) const = default;
};

// Phases of a progress report.
namespace phase {
inline constexpr const char* kScan = "scan";
inline constexpr const char* kCacheLoad = "cache_load";
inline constexpr const char* kCacheSave = "cache_save";
inline constexpr const char* kPathRebuild = "path_rebuild";
inline constexpr const char* kPathCache = "path_cache";
inline constexpr const char* kFinalize = "finalize";
}  // namespace phase

struct ProgressEvent {
  std::string Phase;
  std::string Message;  // omitted from JSON when empty
  std::int64_t Current = 0;
  std::int64_t Total = 0;
  bool Determinate = false;

  bool operator==(const ProgressEvent&) const = default;
};

// Called on the indexing task; must not block for long.
using ProgressReporter = std::function<void(ProgressEvent)>;

// Sends one event to `reporter` when there is one.
inline void Report(const ProgressReporter& reporter, const char* phase, std::string message, std::int64_t current,
                   std::int64_t total, bool determinate) {
  if (reporter) reporter(ProgressEvent{phase, std::move(message), current, total, determinate});
}

// Keys in field order, as the page expects them.
void to_json(OrderedJson& j, const FileInfo& f);
void to_json(Json& j, const FileInfo& f);
void to_json(OrderedJson& j, const ProgressEvent& e);
void to_json(Json& j, const ProgressEvent& e);

}  // namespace quorvane::indexer
