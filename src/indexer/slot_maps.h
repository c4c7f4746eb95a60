#pragma once
// Lookup structures over record slots that store no keys of their own: a table
// maps a key's 32-bit hash tag to slot numbers, and the caller confirms a candidate
// slot by comparing the slot's real key (its reference, or its path built from the
// parent chain). That keeps a million-entry path map at 8 bytes per bucket, and
// about 10 bytes per entry: the table is sized to the entries, not to a power of two.
//
// ChildIndex is the parent → children relation by file reference, kept in slot links.

#include <cstdint>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>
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

// Children by reference, threaded through the slots. The children with a slot of a
// parent with a slot form a list through a next-sibling column (its first child
// sits in a table of the parents alone), so a million children cost about four
// bytes each instead of a set per parent. A child or parent without a slot (an
// entry without a path, a parent that is not indexed) and a second slot of a
// reference are listed by reference beside the lists. A list holds live slots
// only, each the slot its reference is found at: the caller moves a slot out
// (Unlist, Detach) before it empties it.
//
// A child is named by its reference and slot (Node); `refOf(slot)` gives a slot's
// reference.
class ChildIndex {
 public:
  struct Node {
    std::uint64_t reference = 0;
    std::uint32_t slot = kNoSlot;  // kNoSlot: none
  };

  void Clear();
  // Bulk fill of an empty index: the lists from every slot's parent slot
  // (parentSlot[i], kNoSlot for none), each in slot order.
  void LinkAll(std::span<const std::uint32_t> parentSlot);
  // Bulk fill: one child by reference, without a duplicate check.
  void AddLooseUnchecked(std::uint64_t parent, std::uint64_t child) { loose_[parent].push_back(child); }

  // Adds the child, last, unless the parent has it already. A child's slot is the
  // one its reference is found at, or kNoSlot.
  void Add(Node parent, Node child);
  // Takes the child out of the parent's children; nothing when it is not there.
  void Remove(Node parent, Node child);
  // Drops every child of the parent.
  void Erase(Node parent);
  // Before the child's slot is emptied: it stays the parent's child by reference.
  void Unlist(Node parent, Node child);
  // Before the parent's slot is emptied: its children stay its children by reference.
  template <class RefOf>
  void Detach(Node parent, const RefOf& refOf);

  // Calls visit(reference) for each child of the parent, listed ones first in order.
  template <class RefOf, class Visit>
  void ForEach(Node parent, const RefOf& refOf, Visit&& visit) const;

  size_t MemoryBytes() const;

 private:
  static constexpr std::uint32_t kUnlinked = kNoSlot - 1;                  // next_ of a slot in no list
  static constexpr auto kSameParent = [](std::uint32_t) { return true; };  // a head's tag is its parent slot

  std::uint32_t head(std::uint32_t parentSlot) const { return heads_.Find(parentSlot, kSameParent); }
  bool listed(std::uint32_t slot) const { return slot < next_.size() && next_[slot] != kUnlinked; }
  // Takes the child slot out of the parent slot's list; false when it is not there.
  bool unlink(std::uint32_t parentSlot, std::uint32_t child);
  void removeLoose(std::uint64_t parent, std::uint64_t child);
  bool hasLoose(std::uint64_t parent, std::uint64_t child) const;
  void appendListed(std::uint32_t parentSlot, std::uint32_t child);

  SlotTable heads_;                  // tag: a parent slot; slot: its first child
  std::vector<std::uint32_t> next_;  // each slot's next sibling, kNoSlot after the last, kUnlinked
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> loose_;
};

template <class RefOf>
void ChildIndex::Detach(Node parent, const RefOf& refOf) {
  if (parent.slot == kNoSlot) return;
  const std::uint32_t first = head(parent.slot);
  if (first == kNoSlot) return;
  std::vector<std::uint64_t>& kept = loose_[parent.reference];
  for (std::uint32_t c = first; c != kNoSlot;) {
    kept.push_back(refOf(c));
    c = std::exchange(next_[c], kUnlinked);
  }
  heads_.Erase(parent.slot, first);
}

template <class RefOf, class Visit>
void ChildIndex::ForEach(Node parent, const RefOf& refOf, Visit&& visit) const {
  if (parent.slot != kNoSlot) {
    for (std::uint32_t c = head(parent.slot); c != kNoSlot; c = next_[c]) visit(refOf(c));
  }
  if (auto it = loose_.find(parent.reference); it != loose_.end()) {
    for (std::uint64_t child : it->second) visit(child);
  }
}

}  // namespace quorvane::indexer
