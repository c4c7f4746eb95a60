/*
 * Reads the files of an NTFS volume by asking its device for batches of USN records and turning
 * them into file entries. EnumerateFiles owns the loop: it sends a request, has parseUSNRecords
 * collect the entries of the answer through forEachUSNRecord, then copies the answer's first 8
 * bytes into the request as the next start. The record walk checks lengths before it reads fields,
 * since records vary in size. NewNTFSReader opens the device that the loop runs on.
 */
#include "indexer/ntfs_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "common/utf8.h"
#include "indexer/usn_bytes.h"

namespace quorvane::indexer {
namespace {

// USN_RECORD_V2 in its documented field order. Only its offsets are used: the
// bytes are copied out field by field, never cast onto this struct.
struct USNRecordV2 {
  std::uint32_t RecordLength;
  std::uint16_t MajorVersion;
  std::uint16_t MinorVersion;
  std::uint64_t FileReferenceNumber;
  std::uint64_t ParentFileReferenceNumber;
  std::int64_t Usn;
  std::int64_t TimeStamp;
  std::uint32_t Reason;
  std::uint32_t SourceInfo;
  std::uint32_t SecurityId;
  std::uint32_t FileAttributes;
  std::uint16_t FileNameLength;
  std::uint16_t FileNameOffset;
  char16_t FileName[1];
};
// These offsets decide where the walk reads, so a field added, resized or moved by mistake stops
// the build instead of yielding wrong values.
static_assert(offsetof(USNRecordV2, FileReferenceNumber) == 8);
static_assert(offsetof(USNRecordV2, Usn) == 24);
static_assert(offsetof(USNRecordV2, Reason) == 40);
static_assert(offsetof(USNRecordV2, FileAttributes) == 52);
static_assert(offsetof(USNRecordV2, FileNameOffset) == 58);
static_assert(offsetof(USNRecordV2, FileName) == 60);

// Taken from the offset of the name, 60, because sizeof would count the one-character array and
// the padding after it, giving 64.
constexpr std::size_t kRecordFixedPart = offsetof(USNRecordV2, FileName);

}  // namespace

void forEachUSNRecord(std::span<const std::byte> answer, std::size_t length,
                      const std::function<void(USNRecord&&)>& visit) {
  length = std::min(length, answer.size());
  std::size_t pos = 8;
  // The first comparison must come before the subtraction: with a length of 4 and pos at 8, the
  // unsigned difference would wrap to a huge number.
  while (pos < length && length - pos >= sizeof(std::uint32_t)) {
    const std::size_t recordLength = readLE<std::uint32_t>(answer, pos + offsetof(USNRecordV2, RecordLength));
    // The lower bound keeps the fixed fields read below inside the record and makes each step move
    // forward. The upper one compares with the bytes left, so no sum can overflow.
    if (recordLength < kRecordFixedPart || recordLength > length - pos) return;
    const auto major = readLE<std::uint16_t>(answer, pos + offsetof(USNRecordV2, MajorVersion));
    const std::size_t nameLength = readLE<std::uint16_t>(answer, pos + offsetof(USNRecordV2, FileNameLength));
    const std::size_t nameOffset = readLE<std::uint16_t>(answer, pos + offsetof(USNRecordV2, FileNameOffset));
    // Name offsets count from the start of the record. Both values come from 16-bit fields, so
    // their sum cannot overflow size_t.
    if (major == 2 && nameLength > 0 && nameLength % 2 == 0 && nameOffset >= kRecordFixedPart &&
        nameOffset + nameLength <= recordLength) {
      USNRecord r;
      r.Name = DecodeUTF16LE(answer.subspan(pos + nameOffset, nameLength));
      if (!r.Name.empty()) {
        r.Reference = readLE<std::uint64_t>(answer, pos + offsetof(USNRecordV2, FileReferenceNumber));
        r.Parent = readLE<std::uint64_t>(answer, pos + offsetof(USNRecordV2, ParentFileReferenceNumber));
        r.Usn = readLE<std::int64_t>(answer, pos + offsetof(USNRecordV2, Usn));
        r.Timestamp = readLE<std::int64_t>(answer, pos + offsetof(USNRecordV2, TimeStamp));
        r.Reason = readLE<std::uint32_t>(answer, pos + offsetof(USNRecordV2, Reason));
        r.Attributes = readLE<std::uint32_t>(answer, pos + offsetof(USNRecordV2, FileAttributes));
        visit(std::move(r));
      }
    }
    pos += recordLength;
  }
}

std::vector<FileEntry> parseUSNRecords(std::span<const std::byte> answer, std::size_t length) {
  std::vector<FileEntry> entries;
  forEachUSNRecord(answer, length, [&](USNRecord&& r) {
    // The name is moved out of the record, which is not used again after the visit. Usn and Reason
    // are dropped.
    entries.push_back(FileEntry{std::move(r.Name), r.Reference, r.Parent, r.Attributes, r.Timestamp});
  });
  return entries;
}

Expected<std::vector<FileEntry>> EnumerateFiles(platform::VolumeDevice& device) {
  // MFT_ENUM_DATA_V0: start reference 0, then the USN range 0 to the largest.
  std::array<std::byte, kEnumRequestSize> request{};
  writeLE<std::uint64_t>(request, 16, 0x7FFFFFFFFFFFFFFFull);

  // One buffer serves all requests. The entries own their decoded names, so the next answer may
  // overwrite it.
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
    // Eight bytes hold just the next start and no record, so the table is done.
    if (length <= 8) return entries;
    // Each answer starts further into the table; one that does not would repeat forever.
    if (readLE<std::uint64_t>(answer, 0) <= readLE<std::uint64_t>(request, 0)) {
      return Fail("volume enumeration did not advance");
    }
    // Only the start reference changes; the USN range behind it stays as first set.
    std::copy_n(answer.begin(), 8, request.begin());
  }
}

Expected<std::unique_ptr<NTFSReader>> NewNTFSReader(std::string_view driveLetter) {
  // A NUL inside the text would end a C string early, so it is refused before the device is
  // opened.
  if (driveLetter.find('\0') != std::string_view::npos) return Fail("invalid argument");
  auto device = platform::OpenVolumeDevice(driveLetter);
  if (!device) return Fail(device.error());
  return std::make_unique<NTFSReader>(std::move(*device));
}

}  // namespace quorvane::indexer
