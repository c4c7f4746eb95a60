#pragma once
// Paths of cached records: rebuilding a record's path from its chain of parent
// references, and checking paths read back from the path cache file against it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/path_style.h"
#include "indexer/types.h"

namespace quorvane::indexer {

// Reference → record over a list of records, built once and read by many threads.
// With repeated references the last record wins.
class RecordMap {
 public:
  explicit RecordMap(std::span<const FileInfo> records);
  const FileInfo* Find(std::uint64_t reference) const;

 private:
  struct Slot {
    std::uint64_t reference;
    std::uint32_t position;  // kEmpty when unused
  };
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  std::size_t slotOf(std::uint64_t reference) const;

  std::span<const FileInfo> records_;
  std::vector<Slot> slots_;
  int shift_ = 0;
};

// The path of the entry `reference` named `name`: its name after those of at most
// 100 ancestors found in `map`, below the style's root. An unknown parent, a parent
// reference of 0 or of the entry itself, and a parent named "" or "." end the chain,
// so the result is never just the root.
std::string reconstructPathOptimized(std::uint64_t reference, std::string_view name, const RecordMap& map,
                                     const PathStyle& style);

// Keeps a cached path only when it is its parent's (kept) path plus its own name, or
// the root plus its name where the chain ends: exactly what rebuilding would give.
// Stale paths (renamed or moved entries, reused references) and damaged bytes thus
// never reach the index. Returns the positions of records without a kept path
// (ascending); their paths are cleared.
std::vector<std::size_t> DropInconsistentPaths(std::vector<FileInfo>& records, const RecordMap& map,
                                               const PathStyle& style);

}  // namespace quorvane::indexer
