/*
 * Keeps each parent's children in two forms: lists threaded through next_, whose first members sit
 * in heads_, and plain references in loose_. A slot has a single next_ cell, so it can be in one
 * list at a time, and a child that cannot be listed goes to loose_. Adding and removing look at
 * both forms, so that a child is not held twice by one parent.
 */
#include "indexer/slot_maps.h"

#include <algorithm>

#include "indexer/gentle_growth.h"

namespace quorvane::indexer {

void ChildIndex::Clear() {
  heads_.Reset(0);
  // The swap releases the column's memory, which clear() would keep.
  std::vector<std::uint32_t>().swap(next_);
  loose_.clear();
}

void ChildIndex::LinkAll(std::span<const std::uint32_t> parentSlot) {
  const auto n = static_cast<std::uint32_t>(parentSlot.size());
  next_.assign(n, kUnlinked);
  // Walking the slots backwards and putting each first leaves every list in slot order.
  std::vector<std::uint32_t> first(n, kNoSlot);
  // With slots 1 and 3 under parent 0, slot 3 becomes first, then slot 1 points to 3 and takes its
  // place: 1, 3.
  for (std::uint32_t i = n; i-- > 0;) {
    const std::uint32_t p = parentSlot[i];
    if (p == kNoSlot) continue;
    next_[i] = first[p];
    first[p] = i;
  }
  // Counting the parents beforehand sizes the table so that the inserts below need not grow it.
  heads_.Reset(
      static_cast<size_t>(std::count_if(first.begin(), first.end(), [](std::uint32_t f) { return f != kNoSlot; })));
  for (std::uint32_t p = 0; p < n; ++p) {
    if (first[p] != kNoSlot) heads_.InsertOrAssign(p, first[p], kSameParent);
  }
}

void ChildIndex::appendListed(std::uint32_t parentSlot, std::uint32_t child) {
  if (child >= next_.size()) {
    ReserveGently(next_, child + 1 - next_.size());
    next_.resize(child + 1, kUnlinked);
  }
  next_[child] = kNoSlot;
  // Finding the end walks the whole list, so an append costs time in proportion to the siblings.
  std::uint32_t c = head(parentSlot);
  if (c == kNoSlot) {
    heads_.InsertOrAssign(parentSlot, child, kSameParent);
    return;
  }
  while (next_[c] != kNoSlot) c = next_[c];
  next_[c] = child;
}

bool ChildIndex::unlink(std::uint32_t parentSlot, std::uint32_t child) {
  const std::uint32_t first = head(parentSlot);
  if (first == child) {
    if (next_[child] == kNoSlot) {
      heads_.Erase(parentSlot, child);
    } else {
      heads_.InsertOrAssign(parentSlot, next_[child], kSameParent);
    }
    next_[child] = kUnlinked;
    return true;
  }
  for (std::uint32_t c = first; c != kNoSlot; c = next_[c]) {
    if (next_[c] == child) {
      // The predecessor takes over the child's successor before the child's cell is marked free.
      next_[c] = std::exchange(next_[child], kUnlinked);
      return true;
    }
  }
  // Reached when the child is listed under another parent.
  return false;
}

bool ChildIndex::hasLoose(std::uint64_t parent, std::uint64_t child) const {
  auto it = loose_.find(parent);
  return it != loose_.end() && std::find(it->second.begin(), it->second.end(), child) != it->second.end();
}

void ChildIndex::removeLoose(std::uint64_t parent, std::uint64_t child) {
  auto it = loose_.find(parent);
  if (it == loose_.end()) return;
  std::vector<std::uint64_t>& set = it->second;
  if (auto c = std::find(set.begin(), set.end(), child); c != set.end()) {
    *c = set.back();
    // The last reference has filled the gap, so removal does not keep the order.
    set.pop_back();
  }
  if (set.empty()) loose_.erase(it);
}

void ChildIndex::Add(Node parent, Node child) {
  // A child kept by reference may have gained a slot since; listing it too would make ForEach
  // visit it twice.
  if (hasLoose(parent.reference, child.reference)) return;
  if (parent.slot != kNoSlot && child.slot != kNoSlot) {
    if (!listed(child.slot)) {
      appendListed(parent.slot, child.slot);
      return;
    }
    // Already in a list: if it is this parent's, nothing is to be done; if another's, its cell is
    // taken and the child goes to loose_.
    for (std::uint32_t c = head(parent.slot); c != kNoSlot; c = next_[c]) {
      if (c == child.slot) return;
    }
  }
  loose_[parent.reference].push_back(child.reference);
}

void ChildIndex::Remove(Node parent, Node child) {
  if (parent.slot != kNoSlot && child.slot != kNoSlot && listed(child.slot) && unlink(parent.slot, child.slot)) return;
  removeLoose(parent.reference, child.reference);
}

void ChildIndex::Erase(Node parent) {
  if (parent.slot != kNoSlot) {
    const std::uint32_t first = head(parent.slot);
    // The next slot is read before its cell is overwritten, or the walk would lose the rest.
    for (std::uint32_t c = first; c != kNoSlot;) c = std::exchange(next_[c], kUnlinked);
    if (first != kNoSlot) heads_.Erase(parent.slot, first);
  }
  loose_.erase(parent.reference);
}

void ChildIndex::Unlist(Node parent, Node child) {
  if (parent.slot == kNoSlot || child.slot == kNoSlot || !listed(child.slot)) return;
  if (unlink(parent.slot, child.slot)) loose_[parent.reference].push_back(child.reference);
}

size_t ChildIndex::MemoryBytes() const {
  // Node, bucket pointer and the set's own block, as the standard containers lay them out.
  size_t total =
      heads_.MemoryBytes() + next_.capacity() * sizeof(std::uint32_t) + loose_.bucket_count() * sizeof(void*);
  for (const auto& [parent, children] : loose_) {
    total += sizeof(void*) + sizeof(parent) + sizeof(children) + children.capacity() * sizeof(std::uint64_t);
  }
  return total;
}

}  // namespace quorvane::indexer
