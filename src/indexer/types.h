#pragma once
// The records the index holds and hands out, and the progress report of indexing.

#include <cstdint>
#include <functional>
#include <string>

#include "common/json.h"

namespace quorvane::indexer {

// Attribute bits (Windows FILE_ATTRIBUTE_* values; the Linux volume source sets the
// same bits, plus kAttributeExecutable for regular files with an execute bit).
inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeHidden = 0x2;
inline constexpr std::uint32_t kAttributeSystem = 0x4;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
// Not a Windows bit: marks an executable regular file on POSIX volumes.
inline constexpr std::uint32_t kAttributeExecutable = 0x80000000;

// One indexed file or directory as handed to callers. JSON keys are the field names.
struct FileInfo {
  std::string Path;
  std::string Name;
  bool IsDir = false;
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

// One raw volume entry, from the enumeration or built from a changed path.
struct FileEntry {
  std::string Name;
  std::uint64_t FileReferenceNumber = 0;
  std::uint64_t ParentReferenceNumber = 0;
  std::uint32_t Attributes = 0;
  std::int64_t Timestamp = 0;  // Windows file time

  bool operator==(const FileEntry&) const = default;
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

// Keys in field order, as the page expects them.
void to_json(OrderedJson& j, const FileInfo& f);
void to_json(Json& j, const FileInfo& f);
void to_json(OrderedJson& j, const ProgressEvent& e);
void to_json(Json& j, const ProgressEvent& e);

// Windows file time (100 ns ticks since 1601-01-01 UTC) from Unix seconds and back.
inline constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;
inline constexpr std::int64_t FileTimeFromUnix(std::int64_t seconds) {
  return seconds * 10000000LL + kUnixEpochAsFileTime;
}
// Whole seconds the way the index compares times: fileTime ÷ 10^7 (truncated) less the
// seconds from 1601 to 1970, so a time before 1970 rounds towards 1601.
inline constexpr std::int64_t UnixFromFileTime(std::int64_t fileTime) {
  return fileTime / 10000000LL - kUnixEpochAsFileTime / 10000000LL;
}

}  // namespace quorvane::indexer
