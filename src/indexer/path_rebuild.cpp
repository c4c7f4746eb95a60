/*
 * Builds paths by following parent references, and clears stored paths that disagree with the
 * records. RecordMap is a hash index from file reference to record position, used by both
 * BuildPath and the consistency check. That check compares paths with their parents' in parallel,
 * then settles whole chains on one thread, and clears paths only at the end because the
 * comparisons read them. The map does not own the records, so they must stay in place while it is
 * used.
 */
#include "indexer/path_rebuild.h"

#include <bit>

#include "indexer/parallel_chunks.h"

namespace quorvane::indexer {
namespace {

// Whether `path` is exactly prefix + separator + name (separator may be empty).
bool isJoined(std::string_view path, std::string_view prefix, std::string_view separator, std::string_view name) {
  // The size test keeps the three parts from overlapping or leaving a gap: without it "C:\a\b\x"
  // would pass for "C:\a", "\" and "x".
  return path.size() == prefix.size() + separator.size() + name.size() && path.starts_with(prefix) &&
         path.substr(prefix.size()).starts_with(separator) && path.ends_with(name);
}

// The parent whose name continues the path of `record`, or nullptr where the chain
// of BuildPath ends.
const FileInfo* chainParent(const FileInfo& record, const RecordMap& map) {
  if (record.ParentReference == 0 || record.ParentReference == record.FileReference) return nullptr;
  const FileInfo* parent = map.Find(record.ParentReference);
  if (parent == nullptr || IsPathlessName(parent->Name)) return nullptr;
  return parent;
}

}  // namespace

RecordMap::RecordMap(std::span<const FileInfo> records) : records_(records) {
  // The table is at most half full, so probing always reaches an empty slot. Nine records need 18
  // slots and get 32, which makes the shift 59.
  std::size_t capacity = 16;
  while (capacity < records.size() * 2) capacity <<= 1;
  shift_ = 64 - std::countr_zero(capacity);
  slots_.assign(capacity, Slot{0, kEmpty});
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::uint64_t ref = records[i].FileReference;
    std::size_t s = slotOf(ref);
    while (slots_[s].position != kEmpty && slots_[s].reference != ref) s = (s + 1) & (capacity - 1);
    // A repeated reference overwrites its slot, so the last record with it wins.
    slots_[s] = Slot{ref, static_cast<std::uint32_t>(i)};
  }
}

std::size_t RecordMap::slotOf(std::uint64_t reference) const {
  // The product wraps modulo 2^64 and its top bits pick the slot; a shift of 59 leaves 0 to 31.
  return static_cast<std::size_t>((reference * 0x9E3779B97F4A7C15ull) >> shift_);
}

const FileInfo* RecordMap::Find(std::uint64_t reference) const {
  for (std::size_t s = slotOf(reference);; s = (s + 1) & (slots_.size() - 1)) {
    const Slot& slot = slots_[s];
    if (slot.position == kEmpty) return nullptr;
    if (slot.reference == reference) return &records_[slot.position];
  }
}

std::string BuildPath(const PathStyle& style, const FileInfo& record, const RecordMap& map) {
  return BuildPath(style, record.FileReference, record.ParentReference, record.Name,
                   [&](std::uint64_t reference) -> std::optional<EntryLink> {
                     const FileInfo* link = map.Find(reference);
                     if (link == nullptr) return std::nullopt;
                     return EntryLink{link->Name, link->ParentReference};
                   });
}

std::vector<std::size_t> DropInconsistentPaths(std::vector<FileInfo>& records, const RecordMap& map,
                                               const PathStyle& style) {
  constexpr std::uint32_t kNoParent = 0xFFFFFFFFu;
  const std::size_t n = records.size();
  std::vector<std::uint32_t> parentOf(n);
  // Bytes rather than vector<bool>, whose packed bits would make threads writing neighbouring
  // elements race.
  std::vector<std::uint8_t> linkHolds(n);  // the path agrees with the parent's cached one
  const std::string separator(1, style.Separator());
  ParallelChunks(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const FileInfo& r = records[i];
      const FileInfo* parent = chainParent(r, map);
      // The subtraction gives an index only if `map` was built over this same vector.
      parentOf[i] = parent == nullptr ? kNoParent : static_cast<std::uint32_t>(parent - records.data());
      linkHolds[i] = !r.Path.empty() && (parent == nullptr ? isJoined(r.Path, style.Root(), "", r.Name)
                                                           : isJoined(r.Path, parent->Path, separator, r.Name));
    }
  });

  // A path is kept when every link up its chain holds. Chains longer than
  // reconstruction follows, and cycles, are never kept.
  enum : std::uint8_t { kUnknown, kVisiting, kKept, kDropped };
  std::vector<std::uint8_t> state(n, kUnknown);
  std::vector<std::uint8_t> depth(n, 0);  // names in a kept path
  std::vector<std::size_t> stack;
  for (std::size_t first = 0; first < n; ++first) {
    if (state[first] != kUnknown) continue;
    stack.push_back(first);
    while (!stack.empty()) {
      std::size_t i = stack.back();
      if (state[i] == kKept || state[i] == kDropped) {
        stack.pop_back();
        continue;
      }
      bool keep = false;
      if (linkHolds[i] && parentOf[i] == kNoParent) {
        keep = true;
        depth[i] = 1;
      } else if (linkHolds[i]) {
        std::size_t p = parentOf[i];
        // The record stays on the stack and is examined again once its parent is settled.
        if (state[p] == kUnknown) {
          state[i] = kVisiting;
          stack.push_back(p);
          continue;
        }
        // A parent still being visited means a cycle: for A and B naming each other, B finds A in
        // kVisiting and is dropped, then A is dropped because of B. The parent's count may reach
        // kMaxAncestors, so one more than that must fit in a byte.
        keep = state[p] == kKept && depth[p] <= kMaxAncestors;
        depth[i] = static_cast<std::uint8_t>(depth[p] + 1);
      }
      state[i] = keep ? kKept : kDropped;
      stack.pop_back();
    }
  }
  std::vector<std::size_t> dropped;
  for (std::size_t i = 0; i < n; ++i) {
    // Records with a pathless name lose their path but are not reported. The returned positions
    // are ascending and include records whose path was already empty, since those fail linkHolds.
    if (IsPathlessName(records[i].Name)) {
      records[i].Path.clear();
    } else if (state[i] == kDropped) {
      records[i].Path.clear();
      dropped.push_back(i);
    }
  }
  return dropped;
}

}  // namespace quorvane::indexer
