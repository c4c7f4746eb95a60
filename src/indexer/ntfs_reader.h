#pragma once
// Full scan of an NTFS volume through its change-journal enumeration: every
// file and directory of the master file table in one pass, as raw entries whose
// paths the index assembles from parent references. The parsing and the loop work
// on plain byte buffers; only the device (platform/volume_source.h) is Windows.

#include <cstddef>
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

// The entries of the USN_RECORD_V2 records in answer[8, length) (the first 8
// bytes are the next start reference). A record length of 0 ends the parse; a
// record whose name runs past `length` is skipped. Never reads past `length` or
// the span.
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
