#pragma once
// Lookup structures over record slots that store no keys of their own: a table
// maps a key's 32-bit hash tag to slot numbers, and the caller confirms a candidate
// slot by comparing the slot's real key (its reference, or its path built from the
// parent chain). That keeps a million-entry path map at 6 bytes per bucket, and
// about 7.5 bytes per entry: the table is sized to the entries, not to a power of two.
//
// ChildIndex is the parent → children relation by file reference, kept in slot links.

#include <algorithm>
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
// the marks compared while probing sit side by side, so a longer run costs little
// next to the memory a half-empty table would keep.
//
// A bucket holds a slot and a mark of its key's tag. With Mark = std::uint32_t the
// mark is the whole tag. With std::uint16_t a bucket takes six bytes instead of
// eight; the table then asks tagOf(slot) for a stored slot's tag wherever it must
// place that slot again (when it grows, and when an erase shifts later members
// back), so every stored slot's key must be what it was when it was stored.
template <class Mark>
class BasicSlotTable {
  static constexpr bool kWholeTags = sizeof(Mark) == sizeof(std::uint32_t);

 public:
  // Empty, with room for n entries.
  void Reset(size_t n) {
    const size_t buckets = std::max<size_t>(16, n + n / 4);
    std::vector<Bucket>(buckets).swap(buckets_);
    size_ = 0;
  }
  size_t Size() const { return size_; }

  // The slot stored under `tag` for which same(slot) holds, or kNoSlot.
  template <class Same>
  std::uint32_t Find(std::uint32_t tag, Same&& same) const;
  // Maps the key to slot; an entry whose key is the same (same(existing)) is
  // overwritten. Returns the slot that was replaced, or kNoSlot.
  template <class Same, class TagOf>
  std::uint32_t InsertOrAssign(std::uint32_t tag, std::uint32_t slot, Same&& same, const TagOf& tagOf);
  template <class Same>
  requires kWholeTags std::uint32_t InsertOrAssign(std::uint32_t tag, std::uint32_t slot, Same&& same) {
    return InsertOrAssign(tag, slot, same, noTagOf);
  }
  // Removes the entry that maps tag to exactly this slot; false when there is none.
  template <class TagOf>
  bool Erase(std::uint32_t tag, std::uint32_t slot, const TagOf& tagOf);
  bool Erase(std::uint32_t tag, std::uint32_t slot) requires kWholeTags { return Erase(tag, slot, noTagOf); }

  size_t MemoryBytes() const { return buckets_.capacity() * sizeof(Bucket); }

 private:
  struct [[gnu::packed]] Bucket {
    std::uint32_t slot = kNoSlot;
    Mark mark = 0;
  };
  static_assert(sizeof(Bucket) == sizeof(std::uint32_t) + sizeof(Mark));
  static constexpr auto noTagOf = [](std::uint32_t) { return std::uint32_t{0}; };

  static Mark markOf(std::uint32_t tag) {
    if constexpr (kWholeTags) {
      return tag;
    } else {
      return static_cast<Mark>(tag ^ (tag >> 16));
    }
  }
  template <class TagOf>
  static std::uint32_t tagOfBucket(const Bucket& b, const TagOf& tagOf) {
    if constexpr (kWholeTags) {
      return b.mark;
    } else {
      return tagOf(b.slot);
    }
  }
  // The tag is mixed first so that tags which differ only in their low bits (small
  // numbers) still spread over the whole table.
  size_t home(std::uint32_t tag) const {
    return static_cast<size_t>((static_cast<std::uint64_t>(tag * 0x9E3779B1u) * buckets_.size()) >> 32);
  }
  size_t next(size_t i) const { return i + 1 == buckets_.size() ? 0 : i + 1; }
  bool full() const { return (size_ + 1) * 8 > buckets_.size() * 7; }
  template <class TagOf>
  void grow(const TagOf& tagOf);

  std::vector<Bucket> buckets_;
  size_t size_ = 0;
};

// Reference and path keys: six-byte buckets, the tags of stored slots asked for.
using SlotTable = BasicSlotTable<std::uint16_t>;
// Tags stored whole, so the table never asks for one: for keys that are 32-bit
// numbers themselves, and for tables too small for two bytes a bucket to matter.
using NumberSlotTable = BasicSlotTable<std::uint32_t>;

template <class Mark>
template <class Same>
std::uint32_t BasicSlotTable<Mark>::Find(std::uint32_t tag, Same&& same) const {
  if (buckets_.empty()) return kNoSlot;
  const Mark mark = markOf(tag);
  for (size_t i = home(tag);; i = next(i)) {
    const Bucket b = buckets_[i];
    if (b.slot == kNoSlot) return kNoSlot;
    if (b.mark == mark && same(b.slot)) return b.slot;
  }
}

template <class Mark>
template <class Same, class TagOf>
std::uint32_t BasicSlotTable<Mark>::InsertOrAssign(std::uint32_t tag, std::uint32_t slot, Same&& same,
                                                   const TagOf& tagOf) {
  if (full()) grow(tagOf);
  const Mark mark = markOf(tag);
  for (size_t i = home(tag);; i = next(i)) {
    Bucket& b = buckets_[i];
    if (b.slot == kNoSlot) {
      b = Bucket{slot, mark};
      ++size_;
      return kNoSlot;
    }
    if (b.mark == mark && same(b.slot)) {
      const std::uint32_t old = b.slot;
      b.slot = slot;
      return old;
    }
  }
}

template <class Mark>
template <class TagOf>
void BasicSlotTable<Mark>::grow(const TagOf& tagOf) {
  std::vector<Bucket> old = std::move(buckets_);
  // A quarter more than a full table: amortised constant time per insert, and little
  // room left unused after a burst of additions.
  Reset(old.size());
  for (const Bucket& b : old) {
    if (b.slot == kNoSlot) continue;
    size_t i = home(tagOfBucket(b, tagOf));
    while (buckets_[i].slot != kNoSlot) i = next(i);
    buckets_[i] = b;
    ++size_;
  }
}

template <class Mark>
template <class TagOf>
bool BasicSlotTable<Mark>::Erase(std::uint32_t tag, std::uint32_t slot, const TagOf& tagOf) {
  if (buckets_.empty()) return false;
  const Mark mark = markOf(tag);
  size_t i = home(tag);
  for (;; i = next(i)) {
    if (buckets_[i].slot == kNoSlot) return false;
    if (buckets_[i].slot == slot && buckets_[i].mark == mark) break;
  }
  // Shift later members of the probe run back so that no lookup stops early.
  for (size_t j = next(i); buckets_[j].slot != kNoSlot; j = next(j)) {
    const size_t h = home(tagOfBucket(buckets_[j], tagOf));
    // Move j into the hole at i when its home does not lie cyclically in (i, j].
    const bool homeBetween = i <= j ? (i < h && h <= j) : (i < h || h <= j);
    if (!homeBetween) {
      buckets_[i] = buckets_[j];
      i = j;
    }
  }
  buckets_[i] = Bucket{};
  --size_;
  return true;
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

  NumberSlotTable heads_;            // tag: a parent slot; slot: its first child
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
