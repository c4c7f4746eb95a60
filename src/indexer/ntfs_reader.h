#pragma once
// Full scan of an NTFS volume through its change-journal enumeration: every
// file and directory of the master file table in one pass, as raw entries whose
// paths the index assembles from parent references. The parsing and the loop work
// on plain byte buffers; only the device (platform/volume_source.h) is Windows.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "indexer/types.h"
#include "platform/volume_source.h"

namespace quorvane::indexer {

// Bytes of one enumeration answer at most, and of the MFT_ENUM_DATA_V0 request.
inline constexpr std::size_t kEnumAnswerSize = 65536;
inline constexpr std::size_t kEnumRequestSize = 24;

// One USN_RECORD_V2 as both the enumeration and the journal answer with it.
struct USNRecord {
  std::uint64_t Reference = 0;
  std::uint64_t Parent = 0;
  std::int64_t Usn = 0;
  std::int64_t Timestamp = 0;  // Windows file time of the change
  std::uint32_t Reason = 0;    // USN_REASON_* bits; 0 in an enumeration
  std::uint32_t Attributes = 0;
  std::string Name;

  bool operator==(const USNRecord&) const = default;
};

// Calls `visit` with each USN_RECORD_V2 in answer[8, length), in order (the first 8
// bytes are where the next request starts). The answer comes from a driver, so
// nothing in it is trusted: a record length of 0, shorter than the fixed part or
// running past `length` ends the walk; a record of another major version, or whose
// name is empty, of an odd byte count or outside its record, is skipped. Never
// reads past `length` or the span.
void forEachUSNRecord(std::span<const std::byte> answer, std::size_t length,
                      const std::function<void(USNRecord&&)>& visit);

// The entries of the records in answer[8, length), as forEachUSNRecord reads them.
std::vector<FileEntry> parseUSNRecords(std::span<const std::byte> answer, std::size_t length);

// Every entry of the volume in master-file-table order. The end-of-data code (38)
// ends the enumeration successfully; any other failure discards what was read.
Expected<std::vector<FileEntry>> EnumerateFiles(platform::VolumeDevice& device);

// An open volume for one full scan.
class NTFSReader {
 public:
  explicit NTFSReader(std::unique_ptr<platform::VolumeDevice> volume) : volume_(std::move(volume)) {}

  Expected<std::vector<FileEntry>> EnumerateFiles() { return indexer::EnumerateFiles(*volume_); }
  Status Close() { return volume_->Close(); }

 private:
  std::unique_ptr<platform::VolumeDevice> volume_;
};

// Opens the volume of `driveLetter` ("C"); fails with the OS error (access denied
// without administrator rights, or everywhere but Windows).
Expected<std::unique_ptr<NTFSReader>> NewNTFSReader(std::string_view driveLetter);

}  // namespace quorvane::indexer
