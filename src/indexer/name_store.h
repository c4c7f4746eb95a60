#pragma once
// The names of all record slots, each kept in three forms: as given, lower-cased,
// and normalised (lower-cased, only a-z, 0-9 and "."). The normalised form of every
// name lives in one arena in slot order, names separated by a NUL byte, so that
// "which names contain this text" is one vectorised scan over contiguous memory
// rather than a call per record.
//
// Most names are their own lower-cased form, and most lower-cased names are their own
// normalised form. A form is kept only where it differs from the next one: the
// lower-cased arena holds the names whose normalising drops something, the original
// arena those that are not lower-case, each with a bit per slot saying which. A
// scan of the lower-cased names for a text of only a-z, 0-9 and "." reads the
// normalised arena (such a text in a lower-cased name is in its normalised name too)
// and checks the few hits that have a lower-cased entry; any other text can only be
// in the names that have one, so the (smaller) lower-cased arena is read alone.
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
    if (packed(slot)) return !lower_.Has(slot);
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
  // Where each entry of an arena starts: a 32-bit base per 64 entries and a 16-bit
  // offset from it per entry, half the bytes of a 32-bit start each. An offset that
  // does not fit (64 names of more than 64 KiB together) is kept whole beside.
  class Starts {
   public:
    std::uint32_t operator[](size_t i) const {
      const std::uint16_t offset = offsets_[i];
      return offset != kFar ? bases_[i >> 6] + offset : far_.at(static_cast<std::uint32_t>(i));
    }
    size_t size() const { return offsets_.size(); }
    size_t capacity() const { return offsets_.capacity(); }
    void reserve(size_t n) {
      offsets_.reserve(n);
      bases_.reserve(n / 64 + 1);
    }
    void push_back(std::uint32_t start);
    // Empties it and gives its room back.
    void Release();
    size_t MemoryBytes() const;

   private:
    static constexpr std::uint16_t kFar = 0xFFFF;
    std::vector<std::uint32_t> bases_;  // the start of entry 64 * k
    std::vector<std::uint16_t> offsets_;
    std::unordered_map<std::uint32_t, std::uint32_t> far_;
  };
  // Names in slot order, each followed by NUL; entry i occupies [start[i], start[i+1] - 1).
  // The bytes are a vector, not a string: the library at least doubles a string
  // whatever is reserved, so the first additions after a trimmed load would keep a
  // second arena's worth of unused room for as long as the program runs.
  struct Arena {
    std::vector<char> bytes;
    Starts start;

    std::string_view View() const { return {bytes.data(), bytes.size()}; }
    // Appends `text` and its NUL, growing gently, and records where the next entry starts.
    void Append(std::string_view text);
  };
  // An arena with entries for some packed slots only: a bit per slot says which, and a
  // count per 64 slots the entries below them.
  struct SparseArena {
    Arena arena;
    std::vector<std::uint64_t> present;
    std::vector<std::uint32_t> before;  // entries of the slots below word w

    bool Has(std::uint32_t slot) const { return ((present[slot >> 6] >> (slot & 63)) & 1) != 0; }
    // The entries of the slots below `slot` (slot may be one past the last packed one).
    std::uint32_t EntriesBelow(std::uint32_t slot) const;
    // The slot of entry k, looking from word `fromWord` on.
    std::uint32_t SlotOf(std::uint32_t k, size_t& fromWord) const;
    std::string_view Entry(std::uint32_t k) const {
      return arena.View().substr(arena.start[k], arena.start[k + 1] - arena.start[k] - 1);
    }
  };
  using Forms = std::array<std::string, 3>;

  static Forms formsOf(std::string_view name);
  bool packed(std::uint32_t slot) const { return slot < packedCount_ && !moved_[slot]; }
  // The entry of `a` holding position pos, from entry `from` on (below `end`).
  static std::uint32_t entryAt(const Arena& a, size_t pos, std::uint32_t from, std::uint32_t end);
  // Whether the text holds only bytes that normalising keeps.
  static bool normalOnly(std::string_view text);
  // Slots in [begin, end), in order, whose name in `form` contains needle, from the
  // side table and, with `lowerArena`, from the lower-cased arena.
  std::vector<std::uint32_t> hitsApart(NameForm form, std::string_view needle, std::uint32_t begin, std::uint32_t end,
                                       bool lowerArena) const;
  void setSide(std::uint32_t slot, Forms forms);
  void setSummary(std::uint32_t slot, std::string_view lower);
  void appendForms(std::uint32_t slot, std::string_view name);
  static void appendSparse(SparseArena& a, std::uint32_t slot, bool has, std::string_view text);

  size_t size_ = 0;
  std::uint32_t packedCount_ = 0;  // slots [0, packedCount_) have arena entries
  Arena norm_;                     // every packed slot
  SparseArena lower_;              // packed slots whose lower-cased name is not its normalised one
  SparseArena original_;           // packed slots whose name is not lower-case
  std::string scratchLower_;       // Append's working copies
  std::string scratchNorm_;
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
  const bool viaNorm = form == NameForm::kNorm || normalOnly(needle);
  const std::vector<std::uint32_t> apart = hitsApart(form, needle, begin, end, !viaNorm);
  size_t nextApart = 0;
  auto emitApartBelow = [&](std::uint32_t limit) {
    while (nextApart < apart.size() && apart[nextApart] < limit) {
      if (!visit(apart[nextApart++])) return false;
    }
    return true;
  };
  const bool checkLower = form != NameForm::kNorm;
  const std::uint32_t packedEnd = std::min(end, packedCount_);
  if (viaNorm && begin < packedEnd) {
    const std::string_view hay(norm_.bytes.data(), norm_.start[packedEnd]);
    std::uint32_t slot = begin;
    for (size_t pos = norm_.start[begin]; pos < hay.size();) {
      const size_t hit = FindSubstring(hay, needle, pos);
      if (hit == std::string_view::npos) break;
      slot = entryAt(norm_, hit, slot, packedEnd);
      // A hit running past its name (across the NUL) is none; a later hit in the
      // same name would run past it too, so the scan goes on with the next name.
      if (hit + needle.size() < norm_.start[slot + 1] && !moved_[slot] &&
          !(checkLower && lower_.Has(slot) &&
            FindSubstring(lower_.Entry(lower_.EntriesBelow(slot)), needle) == std::string_view::npos)) {
        if (!emitApartBelow(slot) || !visit(slot)) return;
      }
      pos = norm_.start[slot + 1];
    }
  }
  emitApartBelow(end);
}

}  // namespace quorvane::indexer
