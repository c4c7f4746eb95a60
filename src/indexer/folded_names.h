#pragma once
// The accent-folded names of an index's slots (FoldText), for searches that forgive
// accents. A slot has an entry only when its folded name differs from its lower-cased
// one: names with an accent, a ligature or a letter like "ß", a few in a thousand on
// a usual disk. Every other slot's folded name is its lower-cased name, so ASCII names
// cost nothing here. Entries lie in slot order in one arena, so that a search reads
// them all in one pass.
//
// Not synchronised: FileIndex guards it with its lock.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvane::indexer {

class FoldedNames {
 public:
  // Records the name (as given) of a slot, replacing what the slot had. Appending in
  // slot order is the fast case; any slot may be set at any time.
  void Set(std::uint32_t slot, std::string_view name);
  // Gives back the room that appending grew beyond the entries.
  void ShrinkToFit();

  // The slot's folded name, or nullopt when it is the lower-cased name.
  std::optional<std::string_view> Find(std::uint32_t slot) const;
  size_t Size() const { return slots_.size(); }

  // Calls visit(slot, folded name) for the entries of the slots in [begin, end), in
  // slot order, until visit returns false.
  template <class Visit>
  void ForEach(std::uint32_t begin, std::uint32_t end, Visit&& visit) const;

  size_t MemoryBytes() const;

 private:
  std::string_view entry(size_t k) const { return {bytes_.data() + starts_[k], starts_[k + 1] - starts_[k]}; }
  size_t firstAtOrAfter(std::uint32_t slot) const;

  std::vector<std::uint32_t> slots_;      // ascending
  std::vector<std::uint32_t> starts_{0};  // entry k is bytes_[starts_[k], starts_[k + 1])
  std::vector<char> bytes_;
};

template <class Visit>
void FoldedNames::ForEach(std::uint32_t begin, std::uint32_t end, Visit&& visit) const {
  for (size_t k = firstAtOrAfter(begin); k < slots_.size() && slots_[k] < end; ++k) {
    if (!visit(slots_[k], entry(k))) return;
  }
}

}  // namespace quorvane::indexer
