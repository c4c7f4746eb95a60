#pragma once
// The names of all record slots, each kept in three forms: as given, lower-cased,
// and normalised (lower-cased, only a-z, 0-9 and "."). Each form lives in one
// arena in slot order, names separated by a NUL byte, so that "which names contain
// this text" is one vectorised scan over contiguous memory rather than a call per
// record.
//
// A name that is its own lower-cased form is kept once: the original form's arena
// holds only the names that differ, and an empty entry there stands for the
// lower-cased one. So scans take the lower-cased or the normalised form.
//
// Slots are numbered 0..Size()-1 and never move. A name that changes after it was
// packed (Assign), and every slot appended after packing, lives in a small side
// table until the next Compact() lays all names out in slot order again; scans
// merge both so that callers always see slots in increasing order.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "indexer/text.h"

namespace quorvane::indexer {

enum class NameForm : std::uint8_t { kOriginal = 0, kLower = 1, kNorm = 2 };

class NameStore {
 public:
  // Drops every name and makes room for `slots` names of `bytes` bytes in all.
  void Reset(size_t slots, size_t bytes);
  // Adds the name of slot Size().
  void Append(std::string_view name);
  // Replaces the name of an existing slot.
  void Assign(std::uint32_t slot, std::string_view name);
  // Gives back arena room reserved or grown beyond what the names take, once a bulk
  // of appends is done.
  void ShrinkToFit();
  // Lays every name out in slot order again. Assign does this by itself once the
  // side table has grown to a fraction of the store.
  void Compact();

  size_t Size() const { return size_; }
  std::string_view Get(NameForm form, std::uint32_t slot) const;

  // Whether normalising dropped nothing from the lower-cased name (so both are equal).
  bool LowerIsNormal(std::uint32_t slot) const {
    return Get(NameForm::kLower, slot).size() == Get(NameForm::kNorm, slot).size();
  }

  // Per-slot summaries of the lower-cased name, for rejecting most names without
  // reading them: its length (saturating at 255), the first four bytes of its
  // acronym (AcronymLetter of each word, first letter in the lowest byte, zero
  // bytes after the end) and its LetterBit mask.
  const std::uint8_t* LowerLengths() const { return lowerLengths_.data(); }
  const std::uint32_t* AcronymPrefixes() const { return acronymPrefixes_.data(); }
  const std::uint32_t* LetterMasks() const { return letterMasks_.data(); }

  // Calls visit(slot) for every slot in [begin, end) whose name in `form` (kLower or
  // kNorm) contains needle, in increasing slot order, until visit returns false.
  template <class Visit>
  void ForEachContaining(NameForm form, std::string_view needle, std::uint32_t begin, std::uint32_t end,
                         Visit&& visit) const;

  size_t MemoryBytes() const;

 private:
  struct Arena {
    std::string bytes;                 // names of packed slots, each followed by NUL
    std::vector<std::uint32_t> start;  // packed slot i occupies [start[i], start[i+1] - 1)
  };
  using Forms = std::array<std::string, 3>;

  static Forms formsOf(std::string_view name);
  bool packed(std::uint32_t slot) const { return slot < packedCount_ && !moved_[slot]; }
  std::uint32_t packedSlotAt(const Arena& a, size_t pos, std::uint32_t from, std::uint32_t end) const;
  // Slots in [begin, end) that live in the side table and whose name contains needle.
  std::vector<std::uint32_t> sideHits(NameForm form, std::string_view needle, std::uint32_t begin,
                                      std::uint32_t end) const;
  void setSide(std::uint32_t slot, Forms forms);
  void setSummary(std::uint32_t slot, std::string_view lower);
  void appendForms(std::uint32_t slot, std::string_view name);

  size_t size_ = 0;
  std::uint32_t packedCount_ = 0;  // slots [0, packedCount_) have arena entries
  std::array<Arena, 3> arenas_;
  std::vector<std::uint8_t> lowerLengths_;
  std::vector<std::uint32_t> acronymPrefixes_;
  std::vector<std::uint32_t> letterMasks_;
  std::vector<bool> moved_;                        // packed entry is stale; name is in side_
  std::unordered_map<std::uint32_t, Forms> side_;  // names not (or no longer) packed
  std::vector<std::uint32_t> sideSlots_;           // keys of side_, ascending
  size_t sideBytes_ = 0;
};

template <class Visit>
void NameStore::ForEachContaining(NameForm form, std::string_view needle, std::uint32_t begin, std::uint32_t end,
                                  Visit&& visit) const {
  end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(size_));
  if (begin >= end) return;
  const std::vector<std::uint32_t> side = sideHits(form, needle, begin, end);
  size_t nextSide = 0;
  auto emitSideBelow = [&](std::uint32_t limit) {
    while (nextSide < side.size() && side[nextSide] < limit) {
      if (!visit(side[nextSide++])) return false;
    }
    return true;
  };
  const Arena& a = arenas_[static_cast<size_t>(form)];
  const std::uint32_t packedEnd = std::min(end, packedCount_);
  if (begin < packedEnd) {
    const std::string_view hay(a.bytes.data(), a.start[packedEnd]);
    std::uint32_t slot = begin;
    for (size_t pos = a.start[begin]; pos < hay.size();) {
      const size_t hit = FindSubstring(hay, needle, pos);
      if (hit == std::string_view::npos) break;
      slot = packedSlotAt(a, hit, slot, packedEnd);
      // A hit running past its name (across the NUL) is none; a later hit in the
      // same name would run past it too, so the scan goes on with the next name.
      if (hit + needle.size() < a.start[slot + 1] && !moved_[slot]) {
        if (!emitSideBelow(slot) || !visit(slot)) return;
      }
      pos = a.start[slot + 1];
    }
  }
  emitSideBelow(end);
}

}  // namespace quorvane::indexer
