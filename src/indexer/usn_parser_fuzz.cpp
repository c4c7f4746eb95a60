// Change-journal answers come from the volume driver; the parser must stay inside
// whatever bytes it is given.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/utf8.h"
#include "indexer/ntfs_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  // The first byte picks a claimed length, at times larger than the buffer.
  std::size_t claimed = size == 0 ? 0 : (size * data[0]) / 128;
  (void)quorvane::indexer::parseUSNRecords(bytes, claimed);
  (void)quorvane::indexer::parseUSNRecords(bytes, size);
  (void)quorvane::DecodeUTF16LE(bytes);
  return 0;
}
