#pragma once
// Paths from parent chains: the one rule that turns an entry's chain of parent
// references into its path, used by the scan, the live index and the cache load,
// and the check of paths read back from the path cache file against that rule.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// A name that stands for no element of a path (a volume's root names itself "."): an
// entry so named has no path, and a parent so named ends the chain above it.
inline bool IsPathlessName(std::string_view name) { return name.empty() || name == "."; }

// The most ancestors a path is built from; deeper chains (and parent cycles) keep
// the nearest ones.
inline constexpr int kMaxAncestors = 100;

// One link of a parent chain as BuildPath reads it.
struct EntryLink {
  std::string_view Name;
  std::uint64_t ParentReferenceNumber = 0;
};

// The path of the entry `reference` named `name` below `parent`: the style's root,
// then the names of its ancestors from the top down and its own, joined by the
// separator. `lookup(reference)` gives an optional EntryLink. An entry with a
// pathless name has no path (""). The chain ends at a parent reference of 0 or of
// the link itself, at an unknown parent, at a parent with a pathless name, or after
// kMaxAncestors ancestors; the entry then sits directly below what was found.
template <class Lookup>
std::string BuildPath(const PathStyle& style, std::uint64_t reference, std::uint64_t parent, std::string_view name,
                      Lookup&& lookup) {
  if (IsPathlessName(name)) return {};
  std::array<std::string_view, kMaxAncestors + 1> names;
  std::size_t count = 0;
  names[count++] = name;
  for (int i = 0; i < kMaxAncestors && parent != 0 && parent != reference; ++i) {
    const std::optional<EntryLink> link = lookup(parent);
    if (!link || IsPathlessName(link->Name)) break;
    names[count++] = link->Name;
    reference = parent;
    parent = link->ParentReferenceNumber;
  }
  std::size_t size = style.Root().size() + count - 1;
  for (std::size_t i = 0; i < count; ++i) size += names[i].size();
  std::string path;
  path.reserve(size);
  path += style.Root();
  for (std::size_t i = count; i-- > 0;) {
    path += names[i];
    if (i > 0) path.push_back(style.Separator());
  }
  return path;
}

template <class Lookup>
std::string BuildPath(const PathStyle& style, const FileEntry& entry, Lookup&& lookup) {
  return BuildPath(style, entry.FileReferenceNumber, entry.ParentReferenceNumber, entry.Name,
                   std::forward<Lookup>(lookup));
}

// The path of `record` through the records of `map`.
std::string BuildPath(const PathStyle& style, const FileInfo& record, const RecordMap& map);

// Keeps a cached path only when it is its parent's (kept) path plus its own name, or
// the root plus its name where the chain ends: exactly what rebuilding would give.
// Stale paths (renamed or moved entries, reused references) and damaged bytes thus
// never reach the index. Returns the positions of records without a kept path
// (ascending); their paths are cleared. Records with a pathless name keep no path
// and are not listed: there is nothing to rebuild.
std::vector<std::size_t> DropInconsistentPaths(std::vector<FileInfo>& records, const RecordMap& map,
                                               const PathStyle& style);

}  // namespace quorvane::indexer
