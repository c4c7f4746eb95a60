#include "indexer/ntfs_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/utf8.h"

namespace quorvane::indexer {
namespace {

constexpr std::size_t kMinRecordSize = 64;  // fixed part of a record that is read

template <class T>
T readLE(std::span<const std::byte> bytes, std::size_t at) {
  T v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

}  // namespace

std::vector<FileEntry> parseUSNRecords(std::span<const std::byte> answer, std::size_t length) {
  length = std::min(length, answer.size());
  std::vector<FileEntry> entries;
  std::size_t pos = 8;
  while (pos < length && length - pos >= kMinRecordSize) {
    auto recordLength = readLE<std::uint32_t>(answer, pos);
    if (recordLength == 0) break;
    std::size_t nameLength = readLE<std::uint16_t>(answer, pos + 56);
    std::size_t nameStart = pos + readLE<std::uint16_t>(answer, pos + 58);
    if (nameStart + nameLength <= length) {
      FileEntry e;
      e.Name = DecodeUTF16LE(answer.subspan(nameStart, nameLength));
      e.FileReferenceNumber = readLE<std::uint64_t>(answer, pos + 8);
      e.ParentReferenceNumber = readLE<std::uint64_t>(answer, pos + 16);
      e.Timestamp = readLE<std::int64_t>(answer, pos + 32);
      e.Attributes = readLE<std::uint32_t>(answer, pos + 52);
      entries.push_back(std::move(e));
    }
    pos += recordLength;
  }
  return entries;
}

Expected<std::vector<FileEntry>> EnumerateFiles(platform::VolumeDevice& device) {
  // MFT_ENUM_DATA_V0: start reference 0, then the USN range 0 to the largest.
  std::array<std::byte, kEnumRequestSize> request{};
  const std::uint64_t highUsn = 0x7FFFFFFFFFFFFFFFull;
  std::memcpy(request.data() + 16, &highUsn, sizeof highUsn);
  if constexpr (std::endian::native == std::endian::big) std::reverse(request.begin() + 16, request.end());

  std::vector<std::byte> answer(kEnumAnswerSize);
  std::vector<FileEntry> entries;
  for (;;) {
    auto got = device.EnumUsnData(request, answer);
    if (!got) {
      if (got.error().code == platform::kErrorHandleEOF) return entries;
      return Fail(got.error().error);
    }
    const std::size_t length = std::min(*got, answer.size());
    auto batch = parseUSNRecords(answer, length);
    entries.insert(entries.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    if (length <= 8) return entries;
    std::copy_n(answer.begin(), 8, request.begin());
  }
}

Expected<std::unique_ptr<NTFSReader>> NewNTFSReader(std::string_view driveLetter) {
  if (driveLetter.find('\0') != std::string_view::npos) return Fail("invalid argument");
  auto device = platform::OpenVolumeDevice(driveLetter);
  if (!device) return Fail(device.error());
  return std::make_unique<NTFSReader>(std::move(*device));
}

}  // namespace quorvane::indexer
