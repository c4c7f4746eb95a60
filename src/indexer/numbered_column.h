#pragma once
// A column of 32-bit values of which a volume has few distinct ones (attribute
// sets, the upper words of file references): each slot keeps the number of its
// value, a byte or two instead of four. Values past the last number are kept per
// slot beside, so every value comes back exactly however many there are.
//
// Not synchronised: its owner guards it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "indexer/gentle_growth.h"

namespace quorvane::indexer {

template <class Id>
class NumberedColumn {
 public:
  // Drops every slot and makes room for `slots`.
  void Reset(size_t slots) {
    std::vector<Id> fresh;
    fresh.reserve(slots);
    ids_.swap(fresh);
    values_.clear();
    idOf_.clear();
    rare_.clear();
  }
  size_t Size() const { return ids_.size(); }

  std::uint32_t Get(std::uint32_t slot) const {
    const Id id = ids_[slot];
    return id != kRare ? values_[id] : rare_.at(slot);
  }
  void Append(std::uint32_t value) {
    ReserveGently(ids_);
    ids_.push_back(kRare);
    // A new slot has no value beside to drop: a bulk load appends millions.
    assign(static_cast<std::uint32_t>(ids_.size() - 1), value);
  }
  void Set(std::uint32_t slot, std::uint32_t value) {
    if (ids_[slot] == kRare) rare_.erase(slot);
    assign(slot, value);
  }

  size_t MemoryBytes() const {
    // A node of the standard hash maps: the entry, a link and the cached hash, plus its bucket.
    constexpr size_t kNode = 32;
    return ids_.capacity() * sizeof(Id) + values_.capacity() * sizeof(std::uint32_t) +
           (idOf_.size() + rare_.size()) * kNode;
  }

 private:
  // The id of a slot whose value has no number.
  static constexpr Id kRare = std::numeric_limits<Id>::max();

  // Gives the slot, which keeps no value beside, the number of `value`, numbering
  // it while numbers are left, or keeps the value beside.
  void assign(std::uint32_t slot, std::uint32_t value) {
    auto known = idOf_.find(value);
    if (known == idOf_.end() && values_.size() < kRare) {
      known = idOf_.emplace(value, static_cast<Id>(values_.size())).first;
      values_.push_back(value);
    }
    if (known == idOf_.end()) {
      ids_[slot] = kRare;
      rare_.insert_or_assign(slot, value);
    } else {
      ids_[slot] = known->second;
    }
  }

  std::vector<Id> ids_;
  std::vector<std::uint32_t> values_;                      // by id, fewer than kRare
  std::unordered_map<std::uint32_t, Id> idOf_;             // value → id
  std::unordered_map<std::uint32_t, std::uint32_t> rare_;  // slot → value, for kRare
};

}  // namespace quorvane::indexer
