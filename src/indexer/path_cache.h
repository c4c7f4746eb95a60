#pragma once
// The path cache file ("path_cache.bin"): the finished path of every record, keyed
// by file reference, read through a read-only memory mapping.
//
// Layout, all integers little-endian:
//   0   u32 magic 0x50415448 ("HTAP" in file order)
//   4   u32 version 2
//   8   u64 count
//   16  count entries of 16 bytes, ascending by reference:
//         u64 file reference, u32 offset of the path from the file start, u32 length
//   16 + 16 * count   the paths, UTF-8, back to back in entry order
// Offsets are 32-bit, so the whole file stays below 4 GiB.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/env.h"
#include "platform/mapped_file.h"

namespace quorvane::indexer {

inline constexpr std::uint32_t kPathCacheMagic = 0x50415448;
inline constexpr std::uint32_t kPathCacheVersion = 2;

// Path cache bytes whose header and table size have been checked. Lookups never
// read outside the bytes, whatever the entries say.
class PathTable {
 public:
  // Fails with "invalid cache file: truncated header", "invalid magic number",
  // "path cache version <v> is incompatible with expected 2" or "path cache
  // corrupted: entry table truncated".
  static Expected<PathTable> Parse(std::string_view bytes);

  PathTable() = default;

  // The path listed for `reference`, as a view into the bytes; nullopt when the
  // reference is not listed or its entry has length 0 or points outside the bytes.
  std::optional<std::string_view> Lookup(std::uint64_t reference) const;
  // The same, first trying the entry at `cursor` (then left just past the entry
  // found): references asked for in ascending order cost no search.
  std::optional<std::string_view> Lookup(std::uint64_t reference, std::uint64_t& cursor) const;

  std::uint64_t Count() const { return count_; }

 private:
  // The path of entry `index` (< count_), checked against the bytes.
  std::optional<std::string_view> pathAt(std::uint64_t index) const;
  std::uint64_t referenceAt(std::uint64_t index) const;

  std::string_view bytes_;
  std::uint64_t count_ = 0;
};

// An open path cache file.
class PathCache {
 public:
  // LoadPathCache's opening and checks; errors: "path cache not found: <os>",
  // "failed to open path cache: <os>", "failed to map view: <os>" and those of
  // PathTable::Parse. Logs "Loaded <n> paths from cache in <d> (memory-mapped)".
  static Expected<std::unique_ptr<PathCache>> Load(const std::filesystem::path& file);

  // A view into the mapping: valid until Close or destruction; copy what you keep.
  std::optional<std::string_view> Lookup(std::uint64_t reference) const { return table_.Lookup(reference); }
  std::optional<std::string_view> Lookup(std::uint64_t reference, std::uint64_t& cursor) const {
    return table_.Lookup(reference, cursor);
  }
  std::uint64_t Count() const { return table_.Count(); }

  // Unmaps the file; afterwards every lookup answers not found.
  Status Close();

 private:
  PathCache() = default;
  platform::MappedFile file_;
  PathTable table_;
};

// Writes `references` (ascending) with `paths` (one per reference) to "<file>.tmp"
// through a 16 MiB buffer, forces it to disk and renames it over `file`, all through
// `env`. On any failure the temporary file is removed and an existing `file` stays
// as it was.
Status writePathCache(const std::filesystem::path& file, std::span<const std::uint64_t> references,
                      std::span<const std::string> paths, platform::Env& env = platform::SystemEnv());

}  // namespace quorvane::indexer
