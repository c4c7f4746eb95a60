#pragma once
// Lookup structures over record slots that store no keys of their own: a table
// maps a key's 32-bit hash tag to slot numbers, and the caller confirms a candidate
// slot by comparing the slot's real key (its reference, or its path built from the
// parent chain). That keeps a million-entry path map at 8 bytes per bucket, and
// about 10 bytes per entry: the table is sized to the entries, not to a power of two.
//
// ChildIndex is the parent → children relation by file reference.

#include <cstdint>
#include <limits>
#include <span>
#include <unordered_map>
#include <vector>

namespace quorvane::indexer {

inline constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

// Open addressing with linear probing and backward-shift deletion. A fresh table is
// about four fifths full once its n entries are in, and it grows past seven eighths:
// the tags compared while probing sit side by side, so a longer run costs little
// next to the memory a half-empty table would keep.
class SlotTable {
 public:
  // Empty, with room for n entries.
  void Reset(size_t n);
  size_t Size() const { return size_; }

  // The slot stored under `tag` for which same(slot) holds, or kNoSlot.
  template <class Same>
  std::uint32_t Find(std::uint32_t tag, Same&& same) const;
  // Maps the key to slot; an entry whose key is the same (same(existing)) is
  // overwritten. Returns the slot that was replaced, or kNoSlot.
  template <class Same>
  std::uint32_t InsertOrAssign(std::uint32_t tag, std::uint32_t slot, Same&& same);
  // Removes the entry that maps tag to exactly this slot; false when there is none.
  bool Erase(std::uint32_t tag, std::uint32_t slot);

  size_t MemoryBytes() const { return buckets_.capacity() * sizeof(Bucket); }

 private:
  struct Bucket {
    std::uint32_t slot = kNoSlot;
    std::uint32_t tag = 0;
  };
  // The tag is mixed first so that tags which differ only in their low bits (small
  // numbers) still spread over the whole table.
  size_t home(std::uint32_t tag) const {
    return static_cast<size_t>((static_cast<std::uint64_t>(tag * 0x9E3779B1u) * buckets_.size()) >> 32);
  }
  size_t next(size_t i) const { return i + 1 == buckets_.size() ? 0 : i + 1; }
  bool full() const { return (size_ + 1) * 8 > buckets_.size() * 7; }
  void grow();

  std::vector<Bucket> buckets_;
  size_t size_ = 0;
};

template <class Same>
std::uint32_t SlotTable::Find(std::uint32_t tag, Same&& same) const {
  if (buckets_.empty()) return kNoSlot;
  for (size_t i = home(tag);; i = next(i)) {
    const Bucket& b = buckets_[i];
    if (b.slot == kNoSlot) return kNoSlot;
    if (b.tag == tag && same(b.slot)) return b.slot;
  }
}

template <class Same>
std::uint32_t SlotTable::InsertOrAssign(std::uint32_t tag, std::uint32_t slot, Same&& same) {
  if (full()) grow();
  for (size_t i = home(tag);; i = next(i)) {
    Bucket& b = buckets_[i];
    if (b.slot == kNoSlot) {
      b = Bucket{slot, tag};
      ++size_;
      return kNoSlot;
    }
    if (b.tag == tag && same(b.slot)) {
      const std::uint32_t old = b.slot;
      b.slot = slot;
      return old;
    }
  }
}

// Children by reference. A set that becomes empty is dropped.
class ChildIndex {
 public:
  void Clear() { sets_.clear(); }
  // Bulk fill: reserve the parents' set sizes, then add without duplicate checks.
  void Reserve(std::uint64_t parent, size_t children) { sets_[parent].reserve(children); }
  void AddUnchecked(std::uint64_t parent, std::uint64_t child) { sets_[parent].push_back(child); }
  // Removes repeated children left by AddUnchecked (records sharing a reference).
  void RemoveDuplicates();

  void Add(std::uint64_t parent, std::uint64_t child);
  void Remove(std::uint64_t parent, std::uint64_t child);
  void Erase(std::uint64_t parent) { sets_.erase(parent); }
  std::span<const std::uint64_t> Children(std::uint64_t parent) const;
  size_t Parents() const { return sets_.size(); }

  size_t MemoryBytes() const;

 private:
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> sets_;
};

}  // namespace quorvane::indexer
