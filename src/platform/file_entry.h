#pragma once
// One raw volume entry as a volume source hands it to the index, and the attribute
// bits and file times it carries. The index re-exports these names (indexer/types.h).

#include <cstdint>
#include <string>

namespace quorvane::platform {

// Attribute bits (Windows FILE_ATTRIBUTE_* values; the Linux volume source sets the
// same bits, plus kAttributeExecutable for regular files with an execute bit).
inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeHidden = 0x2;
inline constexpr std::uint32_t kAttributeSystem = 0x4;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
// Not a Windows bit: marks an executable regular file on POSIX volumes.
inline constexpr std::uint32_t kAttributeExecutable = 0x80000000;

// One raw volume entry, from the enumeration or built from a changed path.
struct FileEntry {
  std::string Name;
  std::uint64_t FileReferenceNumber = 0;
  std::uint64_t ParentReferenceNumber = 0;
  std::uint32_t Attributes = 0;
  std::int64_t Timestamp = 0;  // Windows file time

  bool operator==(const FileEntry&) const = default;
};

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

}  // namespace quorvane::platform
