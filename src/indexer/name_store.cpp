/*
 * Packs names into NUL-separated arenas and keeps changed ones in a side table, so that text
 * searches run over contiguous bytes. Append hands each name to appendForms, which writes to the
 * arenas while they still cover all earlier slots and have 32-bit room, and otherwise to setSide.
 * Assign goes to setSide, which marks a packed entry stale in moved_; Compact copies the names out
 * through Get and appends them afresh. Readers therefore have to consult packedCount_ and moved_
 * before using an arena entry.
 */
#include "indexer/name_store.h"

#include <bit>
#include <limits>

#include "indexer/gentle_growth.h"
#include "indexer/search_parser.h"

namespace quorvane::indexer {

NameStore::Forms NameStore::formsOf(std::string_view name) {
  Forms f;
  f[0] = std::string(name);
  f[1] = LowerText(name);
  appendNormalizedLower(f[2], f[1]);
  return f;
}

void NameStore::Reset(size_t slots, size_t bytes) {
  size_ = 0;
  packedCount_ = 0;
  auto fresh = [](Arena& a, size_t bytes, size_t entries) {
    // Swapping with an empty vector frees the old buffer at once; clear() would keep its capacity.
    std::vector<char>().swap(a.bytes);
    a.bytes.reserve(bytes);
    a.start.Release();
    a.start.reserve(entries + 1);
    // The leading 0 keeps one more start than there are entries, so the end of entry i can be read
    // from start[i + 1] even for the last one.
    a.start.push_back(0);
  };
  // One extra byte per slot pays for the NUL after each name.
  fresh(norm_, bytes + slots, slots);
  // The sparse arenas may take every name, so they get the room for all of them too:
  // room that no name takes is never touched, and a bulk load gives it back after.
  for (SparseArena* a : {&lower_, &original_}) {
    fresh(a->arena, bytes + slots, 0);
    std::vector<std::uint64_t>().swap(a->present);
    std::vector<std::uint32_t>().swap(a->before);
    a->present.reserve(slots / 64 + 1);
    a->before.reserve(slots / 64 + 1);
  }
  moved_.clear();
  moved_.reserve(slots);
  lowerLengths_.clear();
  lowerLengths_.shrink_to_fit();
  lowerLengths_.reserve(slots);
  for (auto* v : {&acronymPrefixes_, &letterMasks_}) {
    v->clear();
    v->shrink_to_fit();
    v->reserve(slots);
  }
  side_.clear();
  sideSlots_.clear();
  sideBytes_ = 0;
}

// Adds the stored count for the word to the bits set below the slot in that word. For slot 70 that
// is before[1] plus the bits of slots 64 to 69.
std::uint32_t NameStore::SparseArena::EntriesBelow(std::uint32_t slot) const {
  const size_t word = slot >> 6;
  // With exactly 64 packed slots, slot 64 falls in word 1, which does not exist yet; the answer is
  // then the number of all entries.
  if (word >= present.size()) return static_cast<std::uint32_t>(arena.start.size() - 1);
  const std::uint64_t below = present[word] & ((std::uint64_t{1} << (slot & 63)) - 1);
  return before[word] + static_cast<std::uint32_t>(std::popcount(below));
}

// The inverse of EntriesBelow. fromWord is read and updated, so a caller asking for rising k
// resumes where it stopped; before[fromWord] must not exceed k on entry. With before = {0, 2, 2,
// 5} and k = 2 the search lands on word 2, passing the empty word 1.
std::uint32_t NameStore::SparseArena::SlotOf(std::uint32_t k, size_t& fromWord) const {
  // The last word with at most k entries below it holds entry k.
  fromWord = static_cast<size_t>(
      std::upper_bound(before.begin() + static_cast<std::ptrdiff_t>(fromWord), before.end(), k) - before.begin() - 1);
  std::uint64_t bits = present[fromWord];
  // Each round clears the lowest set bit, so the bit left lowest belongs to entry k.
  for (std::uint32_t skip = k - before[fromWord]; skip > 0; --skip) bits &= bits - 1;
  return static_cast<std::uint32_t>(fromWord * 64 + static_cast<size_t>(std::countr_zero(bits)));
}

void NameStore::setSummary(std::uint32_t slot, std::string_view lower) {
  std::uint32_t mask = 0;
  for (char c : lower) mask |= LetterBit(static_cast<unsigned char>(c));
  std::uint32_t acronym = 0;
  unsigned bytes = 0;
  for (size_t i = 0; i < lower.size() && bytes < 4;) {
    while (i < lower.size() && IsWordSeparator(lower[i])) ++i;
    if (i == lower.size()) break;
    char letter[2];
    const size_t n = AcronymLetter(static_cast<unsigned char>(lower[i]), letter);
    // A letter may take two bytes, so the limit of four is tested per byte and can cut the last
    // letter short. One-byte letters 'm' then 'r' give 0x726D.
    for (size_t b = 0; b < n && bytes < 4; ++b, ++bytes) {
      acronym |= static_cast<std::uint32_t>(static_cast<unsigned char>(letter[b])) << (8 * bytes);
    }
    while (i < lower.size() && !IsWordSeparator(lower[i])) ++i;
  }
  // The minimum is taken before narrowing; a length of 256 would otherwise wrap to 0.
  lowerLengths_[slot] = static_cast<std::uint8_t>(std::min<size_t>(lower.size(), 255));
  acronymPrefixes_[slot] = acronym;
  letterMasks_[slot] = mask;
}

void NameStore::Append(std::string_view name) {
  const std::uint32_t slot = static_cast<std::uint32_t>(size_);
  // appendForms compares packedCount_ with the size that already counts this name, so the
  // increment has to come first.
  ++size_;
  ReserveGently(moved_);
  ReserveGently(lowerLengths_);
  ReserveGently(acronymPrefixes_);
  ReserveGently(letterMasks_);
  // These placeholders must exist before the calls below: Get reads moved_[slot] for a packed
  // slot, and setSummary writes by index.
  moved_.push_back(false);
  lowerLengths_.push_back(0);
  acronymPrefixes_.push_back(0);
  letterMasks_.push_back(0);
  appendForms(slot, name);
  setSummary(slot, Get(NameForm::kLower, slot));
}

// Has to be called for each packed slot in order, even when the slot has no entry, because the
// words of present and before are added only when a slot number divisible by 64 comes by.
void NameStore::appendSparse(SparseArena& a, std::uint32_t slot, bool has, std::string_view text) {
  if ((slot & 63) == 0) {
    ReserveGently(a.present);
    ReserveGently(a.before);
    a.present.push_back(0);
    a.before.push_back(static_cast<std::uint32_t>(a.arena.start.size() - 1));
  }
  if (!has) return;
  a.present.back() |= std::uint64_t{1} << (slot & 63);
  a.arena.Append(text);
}

void NameStore::Starts::push_back(std::uint32_t start) {
  const size_t i = offsets_.size();
  ReserveGently(offsets_);
  // The first entry of a block supplies its base, so its own offset is 0, and the base must be in
  // place before the subtraction below.
  if (i % 64 == 0) {
    ReserveGently(bases_);
    bases_.push_back(start);
  }
  const std::uint32_t offset = start - bases_.back();
  // kFar itself marks an entry kept whole, so 65,534 is the largest offset stored. With base 1000,
  // a start of 66,535 is 65,535 away and goes to far_.
  if (offset < kFar) {
    offsets_.push_back(static_cast<std::uint16_t>(offset));
  } else {
    offsets_.push_back(kFar);
    far_.emplace(static_cast<std::uint32_t>(i), start);
  }
}

void NameStore::Starts::Release() {
  std::vector<std::uint32_t>().swap(bases_);
  std::vector<std::uint16_t>().swap(offsets_);
  far_.clear();
}

size_t NameStore::Starts::MemoryBytes() const {
  return bases_.capacity() * sizeof(std::uint32_t) + offsets_.capacity() * sizeof(std::uint16_t) + far_.size() * 32;
}

void NameStore::Arena::Append(std::string_view text) {
  ReserveGently(bytes, text.size() + 1);
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back('\0');
  // The start recorded is that of the next entry: after "abc" in an empty arena the starts are 0
  // and 4. appendForms has already checked that it fits 32 bits.
  start.push_back(static_cast<std::uint32_t>(bytes.size()));
}

void NameStore::appendForms(std::uint32_t slot, std::string_view name) {
  // Once slot 5 has gone aside, packedCount_ stays 5 while size_ goes from 6 to 7, so later names
  // follow it until a Reset. Arena entry numbers in norm_ thus remain slot numbers.
  if (packedCount_ + 1 != size_) {  // an earlier name went to the side table: stay in order
    setSide(slot, formsOf(name));
    return;
  }
  scratchLower_.clear();
  AppendLower(scratchLower_, name);
  scratchNorm_.clear();
  appendNormalizedLower(scratchNorm_, scratchLower_);
  // Normalising only drops bytes, so equal sizes mean equal names.
  const bool lowerApart = scratchLower_.size() != scratchNorm_.size();
  const bool originalApart = name != scratchLower_;
  // Offsets are 32-bit; names beyond 4 GiB of arena wait in the side table.
  constexpr size_t kMaxBytes = std::numeric_limits<std::uint32_t>::max();
  // All three arenas are checked before one is written, NUL included, so a name is packed in full
  // or not at all.
  if (norm_.bytes.size() + scratchNorm_.size() + 1 > kMaxBytes ||
      lower_.arena.bytes.size() + scratchLower_.size() + 1 > kMaxBytes ||
      original_.arena.bytes.size() + name.size() + 1 > kMaxBytes) {
    setSide(slot, Forms{std::string(name), scratchLower_, scratchNorm_});
    return;
  }
  norm_.Append(scratchNorm_);
  appendSparse(lower_, slot, lowerApart, scratchLower_);
  appendSparse(original_, slot, originalApart, name);
  ++packedCount_;
}

void NameStore::setSide(std::uint32_t slot, Forms forms) {
  if (slot < packedCount_) moved_[slot] = true;
  // Sizes are summed before forms is moved from. A caller replacing an entry has to subtract the
  // old sizes first, as Assign does.
  for (const std::string& f : forms) sideBytes_ += f.size();
  auto [it, inserted] = side_.insert_or_assign(slot, std::move(forms));
  (void)it;
  // Only a new key is inserted, at its sorted place, so sideSlots_ stays ascending and without
  // duplicates, as hitsApart needs.
  if (inserted) sideSlots_.insert(std::lower_bound(sideSlots_.begin(), sideSlots_.end(), slot), slot);
}

void NameStore::Assign(std::uint32_t slot, std::string_view name) {
  if (auto it = side_.find(slot); it != side_.end()) {
    for (const std::string& f : it->second) sideBytes_ -= f.size();
  }
  setSide(slot, formsOf(name));
  setSummary(slot, Get(NameForm::kLower, slot));
  // Keep scans mostly over packed memory: repack once the side table holds more
  // than an eighth of all names.
  if (side_.size() > 4096 && side_.size() > size_ / 8) Compact();
}

void NameStore::ShrinkToFit() {
  // Copying is only worth it where an eighth or more would come back.
  for (Arena* a : {&norm_, &lower_.arena, &original_.arena}) {
    if (a->bytes.capacity() - a->bytes.size() > a->bytes.capacity() / 8) a->bytes.shrink_to_fit();
  }
}

void NameStore::Compact() {
  std::vector<Forms> all;
  all.reserve(size_);
  size_t bytes = 0;
  // Names are copied into strings of their own because Get returns views into storage that Reset
  // is about to free.
  for (std::uint32_t s = 0; s < size_; ++s) {
    Forms f;
    for (size_t i = 0; i < f.size(); ++i) f[i] = std::string(Get(static_cast<NameForm>(i), s));
    bytes += f[0].size();
    all.push_back(std::move(f));
  }
  Reset(all.size(), bytes);
  // Appending in slot order gives each name its old slot number and rebuilds the summaries too.
  for (const Forms& f : all) Append(f[0]);
  ShrinkToFit();
}

// Falls from the requested form to the next one that is stored: original, then lower-cased, then
// normalised. For "readme.md" all three forms come from norm_. A slot found nowhere yields an
// empty view.
std::string_view NameStore::Get(NameForm form, std::uint32_t slot) const {
  if (packed(slot)) {
    if (form == NameForm::kOriginal && original_.Has(slot)) return original_.Entry(original_.EntriesBelow(slot));
    if (form != NameForm::kNorm && lower_.Has(slot)) return lower_.Entry(lower_.EntriesBelow(slot));
    return norm_.View().substr(norm_.start[slot], norm_.start[slot + 1] - norm_.start[slot] - 1);
  }
  auto it = side_.find(slot);
  return it == side_.end() ? std::string_view() : std::string_view(it->second[static_cast<size_t>(form)]);
}

// Needs a.start[from] <= pos. For a position in entry 5 and from = 0, the gallop tests entries 1,
// 3 and 7, and the bisection then narrows 3..7 to 5.
std::uint32_t NameStore::entryAt(const Arena& a, size_t pos, std::uint32_t from, std::uint32_t end) {
  // Hits arrive in increasing order, so gallop forward from the previous entry.
  std::uint32_t lo = from;
  std::uint32_t step = 1;
  while (lo + step < end && a.start[lo + step] <= pos) {
    lo += step;
    step *= 2;
  }
  std::uint32_t hi = std::min<std::uint32_t>(lo + step, end);  // a.start[hi] > pos or hi == end
  while (hi - lo > 1) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (a.start[mid] <= pos) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

bool NameStore::normalOnly(std::string_view text) {
  std::string norm;
  appendNormalizedLower(norm, text);
  return norm.size() == text.size();
}

std::vector<std::uint32_t> NameStore::hitsApart(NameForm form, std::string_view needle, std::uint32_t begin,
                                                std::uint32_t end, bool lowerArena) const {
  std::vector<std::uint32_t> side;
  auto it = std::lower_bound(sideSlots_.begin(), sideSlots_.end(), begin);
  for (; it != sideSlots_.end() && *it < end; ++it) {
    if (FindSubstring(Get(form, *it), needle) != std::string_view::npos) side.push_back(*it);
  }
  if (!lowerArena) return side;
  // The lower-cased arena's hits among the packed slots of [begin, end).
  std::vector<std::uint32_t> packedHits;
  const std::uint32_t packedEnd = std::min(end, packedCount_);
  if (begin < packedEnd) {
    const Arena& a = lower_.arena;
    const std::uint32_t first = lower_.EntriesBelow(begin);
    const std::uint32_t last = lower_.EntriesBelow(packedEnd);
    // Cutting the text at start[last] keeps entries of slots at or past packedEnd out of the
    // search.
    const std::string_view hay(a.bytes.data(), a.start[last]);
    std::uint32_t k = first;
    size_t word = begin >> 6;
    for (size_t pos = a.start[first]; first < last && pos < hay.size();) {
      const size_t hit = FindSubstring(hay, needle, pos);
      if (hit == std::string_view::npos) break;
      k = entryAt(a, hit, k, last);
      // The byte at start[k + 1] - 1 is the NUL, so a real hit ends at or before it; one that runs
      // further is dropped.
      if (hit + needle.size() < a.start[k + 1]) {
        const std::uint32_t slot = lower_.SlotOf(k, word);
        // A stale entry is skipped since its slot is already judged by its current name in the
        // side list. The two lists therefore share no slot, and the merge below yields no
        // duplicates.
        if (!moved_[slot]) packedHits.push_back(slot);
      }
      // Going on from the next entry reports a slot once, however often its name contains the
      // needle.
      pos = a.start[k + 1];
    }
  }
  if (side.empty()) return packedHits;
  std::vector<std::uint32_t> all(side.size() + packedHits.size());
  std::merge(side.begin(), side.end(), packedHits.begin(), packedHits.end(), all.begin());
  return all;
}

size_t NameStore::MemoryBytes() const {
  // vector<bool> counts its capacity in bits, hence the division. The map entries are charged a
  // flat 32 bytes of overhead, so the total is an estimate.
  size_t total = moved_.capacity() / 8 + lowerLengths_.capacity() +
                 (acronymPrefixes_.capacity() + letterMasks_.capacity()) * sizeof(std::uint32_t) +
                 sideSlots_.capacity() * sizeof(std::uint32_t) + sideBytes_ + side_.size() * (sizeof(Forms) + 32) +
                 scratchLower_.capacity() + scratchNorm_.capacity();
  for (const Arena* a : {&norm_, &lower_.arena, &original_.arena}) {
    total += a->bytes.capacity() + a->start.MemoryBytes();
  }
  for (const SparseArena* a : {&lower_, &original_}) {
    total += a->present.capacity() * sizeof(std::uint64_t) + a->before.capacity() * sizeof(std::uint32_t);
  }
  return total;
}

}  // namespace quorvane::indexer
