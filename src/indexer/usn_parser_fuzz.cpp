// Change-journal answers come from the volume driver; the parser must stay inside
// whatever bytes it is given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "indexer/ntfs_reader.h"
#include "indexer/usn_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  // The first byte picks a claimed length, at times larger than the buffer.
  std::size_t claimed = size == 0 ? 0 : (size * data[0]) / 128;
  (void)quorvane::indexer::parseUSNRecords(bytes, claimed);
  (void)quorvane::indexer::parseUSNRecords(bytes, size);
  (void)quorvane::DecodeUTF16LE(bytes);
  (void)quorvane::indexer::parseJournalState(bytes, claimed);
  // Journal records into changes: parents that loop, chains of any depth, folders
  // known or gone (odd references are gone).
  std::vector<quorvane::indexer::USNRecord> records;
  quorvane::indexer::forEachUSNRecord(bytes, size, [&](quorvane::indexer::USNRecord&& r) { records.push_back(r); });
  const quorvane::indexer::PathOfReference pathOf = [](std::uint64_t ref) -> std::optional<std::string> {
    if (ref % 2 != 0) return std::nullopt;
    return "C:\\d" + std::to_string(ref % 7);
  };
  (void)quorvane::indexer::changesFromRecords(records, quorvane::indexer::PathStyle::Windows("C"), "C:\\", pathOf);
  return 0;
}
