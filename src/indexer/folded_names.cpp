#include "indexer/folded_names.h"

#include <algorithm>
#include <string>

#include "indexer/text.h"

namespace quorvane::indexer {

size_t FoldedNames::firstAtOrAfter(std::uint32_t slot) const {
  return static_cast<size_t>(std::lower_bound(slots_.begin(), slots_.end(), slot) - slots_.begin());
}

void FoldedNames::Set(std::uint32_t slot, std::string_view name) {
  std::string folded;
  if (HasNonASCII(name)) {
    folded = FoldText(name);
    if (folded == LowerText(name)) folded.clear();
  }
  const bool keep = !folded.empty();
  const size_t k = firstAtOrAfter(slot);
  const bool had = k < slots_.size() && slots_[k] == slot;
  if (!had && !keep) return;
  if (!had && k == slots_.size()) {  // appending
    slots_.push_back(slot);
    bytes_.insert(bytes_.end(), folded.begin(), folded.end());
    starts_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    return;
  }
  // An entry in the middle changes: the bytes after it move, and their starts with them.
  const size_t oldBytes = had ? starts_[k + 1] - starts_[k] : 0;
  bytes_.erase(bytes_.begin() + starts_[k], bytes_.begin() + starts_[k] + static_cast<std::ptrdiff_t>(oldBytes));
  bytes_.insert(bytes_.begin() + starts_[k], folded.begin(), folded.end());
  if (!had) {
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(k), slot);
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(k) + 1, starts_[k]);
  } else if (!keep) {
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(k));
    starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(k) + 1);
  }
  const auto size = static_cast<std::uint32_t>(keep ? folded.size() : 0);
  for (size_t j = k + 1; j < starts_.size(); ++j) starts_[j] = starts_[j] - static_cast<std::uint32_t>(oldBytes) + size;
}

void FoldedNames::ShrinkToFit() {
  slots_.shrink_to_fit();
  starts_.shrink_to_fit();
  bytes_.shrink_to_fit();
}

std::optional<std::string_view> FoldedNames::Find(std::uint32_t slot) const {
  const size_t k = firstAtOrAfter(slot);
  if (k == slots_.size() || slots_[k] != slot) return std::nullopt;
  return entry(k);
}

size_t FoldedNames::MemoryBytes() const {
  return slots_.capacity() * sizeof(std::uint32_t) + starts_.capacity() * sizeof(std::uint32_t) + bytes_.capacity();
}

}  // namespace quorvane::indexer
