#include "indexer/slot_maps.h"

#include <algorithm>

namespace quorvane::indexer {

void SlotTable::Reset(size_t n) {
  const size_t buckets = std::max<size_t>(16, n + n / 4);
  std::vector<Bucket>(buckets).swap(buckets_);
  size_ = 0;
}

void SlotTable::grow() {
  std::vector<Bucket> old = std::move(buckets_);
  // A quarter more than a full table: amortised constant time per insert, and little
  // room left unused after a burst of additions.
  Reset(old.size());
  for (const Bucket& b : old) {
    if (b.slot == kNoSlot) continue;
    size_t i = home(b.tag);
    while (buckets_[i].slot != kNoSlot) i = next(i);
    buckets_[i] = b;
    ++size_;
  }
}

bool SlotTable::Erase(std::uint32_t tag, std::uint32_t slot) {
  if (buckets_.empty()) return false;
  size_t i = home(tag);
  for (;; i = next(i)) {
    if (buckets_[i].slot == kNoSlot) return false;
    if (buckets_[i].slot == slot && buckets_[i].tag == tag) break;
  }
  // Shift later members of the probe run back so that no lookup stops early.
  for (size_t j = next(i); buckets_[j].slot != kNoSlot; j = next(j)) {
    const size_t h = home(buckets_[j].tag);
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

void ChildIndex::RemoveDuplicates() {
  for (auto& [parent, children] : sets_) {
    std::sort(children.begin(), children.end());
    children.erase(std::unique(children.begin(), children.end()), children.end());
  }
}

void ChildIndex::Add(std::uint64_t parent, std::uint64_t child) {
  std::vector<std::uint64_t>& set = sets_[parent];
  if (std::find(set.begin(), set.end(), child) == set.end()) set.push_back(child);
}

void ChildIndex::Remove(std::uint64_t parent, std::uint64_t child) {
  auto it = sets_.find(parent);
  if (it == sets_.end()) return;
  std::vector<std::uint64_t>& set = it->second;
  if (auto c = std::find(set.begin(), set.end(), child); c != set.end()) {
    *c = set.back();
    set.pop_back();
  }
  if (set.empty()) sets_.erase(it);
}

std::span<const std::uint64_t> ChildIndex::Children(std::uint64_t parent) const {
  auto it = sets_.find(parent);
  if (it == sets_.end()) return {};
  return it->second;
}

size_t ChildIndex::MemoryBytes() const {
  // Node, bucket pointer and the set's own block, as the standard containers lay them out.
  size_t total = sets_.bucket_count() * sizeof(void*);
  for (const auto& [parent, children] : sets_) {
    total += sizeof(void*) + sizeof(parent) + sizeof(children) + children.capacity() * sizeof(std::uint64_t);
  }
  return total;
}

}  // namespace quorvane::indexer
