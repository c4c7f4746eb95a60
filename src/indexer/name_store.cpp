#include "indexer/name_store.h"

#include <limits>

#include "indexer/gentle_growth.h"
#include "indexer/search_parser.h"

namespace quorvane::indexer {

namespace {
constexpr size_t kForms = 3;
}  // namespace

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
  for (Arena& a : arenas_) {
    a.bytes.clear();
    a.bytes.shrink_to_fit();
    // The original form's arena holds only the names that are not lower-case; it
    // grows as they come.
    if (&a != &arenas_[0]) a.bytes.reserve(bytes + slots);
    a.start.clear();
    a.start.shrink_to_fit();
    a.start.reserve(slots + 1);
    a.start.push_back(0);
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
    for (size_t b = 0; b < n && bytes < 4; ++b, ++bytes) {
      acronym |= static_cast<std::uint32_t>(static_cast<unsigned char>(letter[b])) << (8 * bytes);
    }
    while (i < lower.size() && !IsWordSeparator(lower[i])) ++i;
  }
  lowerLengths_[slot] = static_cast<std::uint8_t>(std::min<size_t>(lower.size(), 255));
  acronymPrefixes_[slot] = acronym;
  letterMasks_[slot] = mask;
}

void NameStore::Append(std::string_view name) {
  const std::uint32_t slot = static_cast<std::uint32_t>(size_);
  ++size_;
  ReserveGently(moved_);
  ReserveGently(lowerLengths_);
  ReserveGently(acronymPrefixes_);
  ReserveGently(letterMasks_);
  moved_.push_back(false);
  lowerLengths_.push_back(0);
  acronymPrefixes_.push_back(0);
  letterMasks_.push_back(0);
  appendForms(slot, name);
  setSummary(slot, Get(NameForm::kLower, slot));
}

void NameStore::appendForms(std::uint32_t slot, std::string_view name) {
  if (packedCount_ + 1 != size_) {  // an earlier name went to the side table: stay in order
    setSide(slot, formsOf(name));
    return;
  }
  const size_t before[kForms] = {arenas_[0].bytes.size(), arenas_[1].bytes.size(), arenas_[2].bytes.size()};
  // The arenas' bytes are strings, which the library always at least doubles.
  for (Arena& a : arenas_) ReserveGently(a.start);
  AppendLower(arenas_[1].bytes, name);
  const std::string_view lower = std::string_view(arenas_[1].bytes).substr(before[1]);
  appendNormalizedLower(arenas_[2].bytes, lower);
  // Most names are lower-case already; theirs is the lower-cased form's entry.
  if (lower != name) {
    arenas_[0].bytes.append(name);
    arenas_[0].bytes.push_back('\0');
  }
  arenas_[1].bytes.push_back('\0');
  arenas_[2].bytes.push_back('\0');
  bool fits = true;
  for (Arena& a : arenas_) fits = fits && a.bytes.size() <= std::numeric_limits<std::uint32_t>::max();
  if (!fits) {
    // Offsets are 32-bit; names beyond 4 GiB of arena wait in the side table.
    Forms f;
    for (size_t i = 1; i < kForms; ++i) {
      f[i] = arenas_[i].bytes.substr(before[i], arenas_[i].bytes.size() - before[i] - 1);
      arenas_[i].bytes.resize(before[i]);
    }
    f[0] = std::string(name);
    arenas_[0].bytes.resize(before[0]);
    setSide(slot, std::move(f));
    return;
  }
  for (Arena& a : arenas_) a.start.push_back(static_cast<std::uint32_t>(a.bytes.size()));
  ++packedCount_;
}

void NameStore::setSide(std::uint32_t slot, Forms forms) {
  if (slot < packedCount_) moved_[slot] = true;
  for (const std::string& f : forms) sideBytes_ += f.size();
  auto [it, inserted] = side_.insert_or_assign(slot, std::move(forms));
  (void)it;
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
  for (Arena& a : arenas_) {
    if (a.bytes.capacity() - a.bytes.size() > a.bytes.capacity() / 8) a.bytes.shrink_to_fit();
  }
}

void NameStore::Compact() {
  std::vector<Forms> all;
  all.reserve(size_);
  size_t bytes = 0;
  for (std::uint32_t s = 0; s < size_; ++s) {
    Forms f;
    for (size_t i = 0; i < kForms; ++i) f[i] = std::string(Get(static_cast<NameForm>(i), s));
    bytes += f[0].size();
    all.push_back(std::move(f));
  }
  Reset(all.size(), bytes);
  for (const Forms& f : all) Append(f[0]);
  ShrinkToFit();
}

std::string_view NameStore::Get(NameForm form, std::uint32_t slot) const {
  const size_t i = static_cast<size_t>(form);
  if (packed(slot)) {
    const Arena& a = arenas_[i];
    if (form == NameForm::kOriginal && a.start[slot + 1] == a.start[slot]) return Get(NameForm::kLower, slot);
    return std::string_view(a.bytes).substr(a.start[slot], a.start[slot + 1] - a.start[slot] - 1);
  }
  auto it = side_.find(slot);
  return it == side_.end() ? std::string_view() : std::string_view(it->second[i]);
}

std::uint32_t NameStore::packedSlotAt(const Arena& a, size_t pos, std::uint32_t from, std::uint32_t end) const {
  // Hits arrive in increasing order, so gallop forward from the previous slot.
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

std::vector<std::uint32_t> NameStore::sideHits(NameForm form, std::string_view needle, std::uint32_t begin,
                                               std::uint32_t end) const {
  std::vector<std::uint32_t> hits;
  auto it = std::lower_bound(sideSlots_.begin(), sideSlots_.end(), begin);
  for (; it != sideSlots_.end() && *it < end; ++it) {
    if (FindSubstring(Get(form, *it), needle) != std::string_view::npos) hits.push_back(*it);
  }
  return hits;
}

size_t NameStore::MemoryBytes() const {
  size_t total = moved_.capacity() / 8 + lowerLengths_.capacity() +
                 (acronymPrefixes_.capacity() + letterMasks_.capacity()) * sizeof(std::uint32_t) +
                 sideSlots_.capacity() * sizeof(std::uint32_t) + sideBytes_ + side_.size() * (sizeof(Forms) + 32);
  for (const Arena& a : arenas_) total += a.bytes.capacity() + a.start.capacity() * sizeof(std::uint32_t);
  return total;
}

}  // namespace quorvane::indexer
