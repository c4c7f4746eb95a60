/*
 * Keeps file records in numbered slots: parallel columns share the slot number as index, while
 * rarer data (launch counts, own icon paths, path overrides) sits in maps keyed by slot and
 * announced by a flag bit. Paths are not stored except as overrides; they are built on request by
 * walking parent slots up to a top entry. An append must push one value on every column in use, or
 * later slots would read their neighbours' data. Clearing leaves the slot in place, so slot
 * numbers hold until Reset.
 */
#include "indexer/record_store.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "indexer/gentle_growth.h"
#include "indexer/icon_extractor.h"
#include "indexer/path_rebuild.h"

namespace quorvane::indexer {
namespace {

// The tag an extension's id is stored under in extensionByText_.
std::uint32_t extensionTag(std::string_view ext) {
  // Cut to 32 bits, so two texts may share a tag; lookups therefore compare the text as well.
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(ext));
}

}  // namespace

RecordStore::RecordStore(PathStyle style) : style_(std::move(style)) { Reset(0, 0); }

void RecordStore::Reset(size_t slots, size_t nameBytes) {
  // Swapping in a new vector gives the old buffer back, which clear() would not, so Reset(0, 0)
  // releases the columns' memory.
  auto fresh = [slots](auto& column) {
    using Column = std::remove_reference_t<decltype(column)>;
    Column empty;
    empty.reserve(slots);
    column.swap(empty);
  };
  fresh(referenceLows_);
  referenceHighs_.Reset(slots);
  attributes_.Reset(slots);
  fresh(parentReferences_);
  fresh(parentSlots_);
  fresh(modTimes_);
  fresh(extensionIds_);
  fresh(flags_);
  names_.Reset(slots, nameBytes);
  pathOverrides_.clear();
  extras_.clear();
  parentsSettled_ = false;
  looseParents_.clear();
  std::vector<char>().swap(extensionBytes_);
  // A text ends where the next one starts, hence one start more than there are ids: interning
  // "txt" first makes this {0, 0, 0, 3}.
  extensionStarts_ = {0, 0, 0};  // kNoExtension and kUnindexedExtension have no text
  extensionByText_.Reset(0);
  extensionLive_ = {0, 0};
}

// Expects lower-case text. An id stays taken until Reset, even when its live count falls to 0.
std::uint16_t RecordStore::internExtension(std::string_view ext) {
  if (ext.empty()) return kNoExtension;
  if (ext.size() > kMaxExtensionBytes) return kUnindexedExtension;
  if (const std::optional<std::uint16_t> known = FindExtension(ext)) return *known;
  // Ids 0 to 65535 fit the column. Once all are taken, a new text shares kUnindexedExtension, and
  // LowerExtension reads it from the name instead.
  if (ExtensionIdCount() > std::numeric_limits<std::uint16_t>::max()) return kUnindexedExtension;
  const auto id = static_cast<std::uint16_t>(ExtensionIdCount());
  extensionBytes_.insert(extensionBytes_.end(), ext.begin(), ext.end());
  extensionStarts_.push_back(static_cast<std::uint32_t>(extensionBytes_.size()));
  extensionByText_.InsertOrAssign(extensionTag(ext), id, [&](std::uint32_t other) {
    return extensionText(static_cast<std::uint16_t>(other)) == ext;
  });
  extensionLive_.push_back(0);
  return id;
}

void RecordStore::appendReference(std::uint64_t reference) {
  ReserveGently(referenceLows_);
  referenceLows_.push_back(static_cast<std::uint32_t>(reference));
  // Reference 0x0005000000000010 is split into low 0x10 and high 0x00050000.
  referenceHighs_.Append(static_cast<std::uint32_t>(reference >> 32));
}

// Before settling, the full reference goes into its column. Afterwards it is stored only where the
// parent slot does not already give it; kLooseParent is set exactly when looseParents_ has an
// entry for the slot.
void RecordStore::setParent(std::uint32_t slot, std::uint64_t parentReference, std::uint32_t parentSlot) {
  parentSlots_[slot] = parentSlot;
  if (!parentsSettled_) {
    parentReferences_[slot] = parentReference;
    return;
  }
  // With a parent slot holding reference 1, parent 1 needs no entry but parent 3 does. Without a
  // parent slot, only 0 goes unstored.
  const bool told = parentSlot != kNoSlot ? Reference(parentSlot) == parentReference : parentReference == 0;
  if (told) {
    if ((flags_[slot] & kLooseParent) != 0) looseParents_.erase(slot);
    flags_[slot] &= static_cast<std::uint8_t>(~kLooseParent);
  } else {
    looseParents_.insert_or_assign(slot, parentReference);
    flags_[slot] |= kLooseParent;
  }
}

void RecordStore::SettleParents() {
  if (parentsSettled_) return;
  std::vector<std::uint64_t> all;
  all.swap(parentReferences_);
  // Set before the loop: setParent would otherwise write into the column just swapped out.
  parentsSettled_ = true;
  for (std::uint32_t s = 0; s < SlotCount(); ++s) setParent(s, all[s], parentSlots_[s]);
}

// Once settled, a slot that is not loose reports whatever reference its parent's slot holds now,
// so changing that reference changes the answer for its children too.
std::uint64_t RecordStore::ParentReference(std::uint32_t s) const {
  if (!parentsSettled_) return parentReferences_[s];
  if ((flags_[s] & kLooseParent) != 0) return looseParents_.at(s);
  return parentSlots_[s] == kNoSlot ? 0 : Reference(parentSlots_[s]);
}

std::uint32_t RecordStore::appendSlot(std::string_view name, std::uint64_t reference, std::uint64_t parent,
                                      std::int64_t modTime, std::uint32_t attributes, bool isDir) {
  const auto slot = SlotCount();
  if (!parentsSettled_) ReserveGently(parentReferences_);
  ReserveGently(parentSlots_);
  ReserveGently(modTimes_);
  ReserveGently(extensionIds_);
  ReserveGently(flags_);
  appendReference(reference);
  // A placeholder that setParent fills in below; it writes by index and needs the element, and the
  // slot's flags, to exist.
  if (!parentsSettled_) parentReferences_.push_back(0);
  parentSlots_.push_back(kNoSlot);
  modTimes_.push_back(modTime);
  names_.Append(name);
  // Read back from the stored name, so the name has to be appended first.
  const std::uint16_t ext = internExtension(style_.Extension(LowerName(slot)));
  ++extensionLive_[ext];
  extensionIds_.push_back(ext);
  flags_.push_back(static_cast<std::uint8_t>(kLive | (isDir ? kDir : 0)));
  attributes_.Append(attributes);
  setParent(slot, parent, kNoSlot);
  return slot;
}

// A record without a path still takes a slot, keeping slots in step with the records appended.
std::uint32_t RecordStore::Append(const FileInfo& r) { return r.Path.empty() ? appendEmpty() : appendLive(r, true); }

// Unlike Append, this ignores the row's icon path, so Record derives it from name and kind.
std::uint32_t RecordStore::AppendRow(const FileInfo& row) {
  return IsPathlessName(row.Name) ? appendEmpty() : appendLive(row, false);
}

// With no flags set the slot is not live, and it is left out of the live extension counts.
std::uint32_t RecordStore::appendEmpty() {
  const auto slot = SlotCount();
  appendReference(0);
  if (!parentsSettled_) parentReferences_.push_back(0);
  parentSlots_.push_back(kNoSlot);
  modTimes_.push_back(0);
  attributes_.Append(0);
  names_.Append(std::string_view());
  extensionIds_.push_back(kNoExtension);
  flags_.push_back(0);
  return slot;
}

// Extras are stored only when some value differs from its default, so a plain file costs no map
// node.
std::uint32_t RecordStore::appendLive(const FileInfo& r, bool ownIconPath) {
  const std::uint32_t slot = appendSlot(r.Name, r.FileReference, r.ParentReference, r.ModTime, r.Attributes, r.IsDir);
  Extras x{r.Size, std::nullopt, r.IconData, r.LaunchCount, r.LastLaunched};
  if (ownIconPath && r.IconPath != GetFileExtensionIcon(r.Name, r.IsDir)) x.iconPath = r.IconPath;
  if (x.size != 0 || x.iconPath || !x.iconData.empty() || x.launchCount != 0 || x.lastLaunched != 0) {
    flags_[slot] |= kExtras;
    extras_.emplace(slot, std::move(x));
  }
  return slot;
}

std::uint32_t RecordStore::Append(const FileEntry& e, bool isDir) {
  return appendSlot(e.Name, e.FileReferenceNumber, e.ParentReferenceNumber, e.Timestamp, e.Attributes, isDir);
}

// A file moved from parent 1 to parent 3 keeps its old parent slot here, so once settled, 3 is
// held as a loose parent until the chaining. Size, icon data and launch history survive. A cleared
// slot does not become live again.
void RecordStore::Update(std::uint32_t slot, const FileEntry& e, bool isDir) {
  if (Name(slot) != e.Name) Rename(slot, e.Name);
  referenceLows_[slot] = static_cast<std::uint32_t>(e.FileReferenceNumber);
  referenceHighs_.Set(slot, static_cast<std::uint32_t>(e.FileReferenceNumber >> 32));
  // The path stays chained to the old parent slot until the caller chains it anew.
  setParent(slot, e.ParentReferenceNumber, parentSlots_[slot]);
  modTimes_[slot] = e.Timestamp;
  attributes_.Set(slot, e.Attributes);
  // Only these two bits are replaced; kLooseParent, just decided by setParent, must stay.
  flags_[slot] = static_cast<std::uint8_t>((flags_[slot] & ~(kDir | kOverride)) | (isDir ? kDir : 0));
  pathOverrides_.erase(slot);
  // An own icon path belonged to the old name or kind; without it the icon is derived anew.
  if ((flags_[slot] & kExtras) != 0) extras_.at(slot).iconPath.reset();
}

// Leaves a path override as it is; Update drops it separately.
void RecordStore::Rename(std::uint32_t slot, std::string_view name) {
  names_.Assign(slot, name);
  const std::uint16_t ext = internExtension(style_.Extension(LowerName(slot)));
  // Clear has already taken a dead slot out of the counts, so counting it here would unbalance
  // them.
  if (Live(slot)) {
    --extensionLive_[extensionIds_[slot]];
    ++extensionLive_[ext];
  }
  extensionIds_[slot] = ext;
}

// The live check makes a second call harmless, where the count would otherwise drop twice. Name,
// parent and override stay, so paths of entries still chained through this slot can be built.
void RecordStore::Clear(std::uint32_t slot) {
  if (!Live(slot)) return;
  --extensionLive_[extensionIds_[slot]];
  extras_.erase(slot);
  flags_[slot] &= static_cast<std::uint8_t>(~(kLive | kExtras));
}

// The override also becomes the start of the path of every entry chained below this slot.
void RecordStore::SetPathOverride(std::uint32_t slot, std::string path) {
  flags_[slot] |= kOverride;
  pathOverrides_.insert_or_assign(slot, std::move(path));
}

std::int64_t RecordStore::Size(std::uint32_t s) const {
  if ((flags_[s] & kExtras) == 0) return 0;
  return extras_.at(s).size;
}

std::string_view RecordStore::LowerExtension(std::uint32_t s) const {
  const std::uint16_t id = extensionIds_[s];
  if (id == kUnindexedExtension) return style_.Extension(LowerName(s));
  return extensionText(id);
}

// Nothing found does not prove that no file has the extension: texts too long or too late for an
// id are absent here, though slots may carry them as kUnindexedExtension.
std::optional<std::uint16_t> RecordStore::FindExtension(std::string_view lowerExtension) const {
  if (lowerExtension.empty()) return kNoExtension;
  const std::uint32_t id = extensionByText_.Find(extensionTag(lowerExtension), [&](std::uint32_t other) {
    return extensionText(static_cast<std::uint16_t>(other)) == lowerExtension;
  });
  if (id == kNoSlot) return std::nullopt;
  return static_cast<std::uint16_t>(id);
}

// Fills `chain` from `s` upwards and returns its length, at least 1; the last element is the top.
size_t RecordStore::chainOf(std::uint32_t s, std::uint32_t (&chain)[kMaxChain]) const {
  size_t n = 0;
  std::uint32_t cur = s;
  // The length limit also stops a parent cycle, should one ever be stored.
  while (true) {
    chain[n++] = cur;
    if ((flags_[cur] & kOverride) != 0 || parentSlots_[cur] == kNoSlot || n == kMaxChain) return n;
    cur = parentSlots_[cur];
  }
}

// For /docs/sub/c.txt the chain is c.txt, sub, docs: `top` writes the start up to docs, then the
// loop adds /sub and /c.txt. No separator is put between root and top name, so one has to come
// from Root().
template <class AppendTop, class AppendName>
void RecordStore::assemble(std::string& out, std::uint32_t s, AppendTop&& top, AppendName&& name) const {
  std::uint32_t chain[kMaxChain];
  const size_t n = chainOf(s, chain);
  top(chain[n - 1]);
  for (size_t i = n - 1; i-- > 0;) {
    out.push_back(style_.Separator());
    name(chain[i]);
  }
}

void RecordStore::AppendPath(std::string& out, std::uint32_t s) const {
  assemble(
      out, s,
      [&](std::uint32_t top) {
        if ((flags_[top] & kOverride) != 0) {
          out += pathOverrides_.at(top);
        } else {
          out += style_.Root();
          out += Name(top);
        }
      },
      [&](std::uint32_t slot) { out += Name(slot); });
}

std::string RecordStore::Path(std::uint32_t s) const {
  std::string out;
  AppendPath(out, s);
  return out;
}

// Must build the same shape as AppendPath; names are already stored in lower form, while root and
// overrides are lowered on each call.
void RecordStore::AppendLowerPath(std::string& out, std::uint32_t s) const {
  assemble(
      out, s,
      [&](std::uint32_t top) {
        if ((flags_[top] & kOverride) != 0) {
          AppendLower(out, pathOverrides_.at(top));
        } else {
          AppendLower(out, style_.Root());
          out += LowerName(top);
        }
      },
      [&](std::uint32_t slot) { out += LowerName(slot); });
}

// Measures what AppendPath would write without building it, so the two must change together. With
// root "/", /docs/sub/c.txt gives 1 + 4 for the top, then 1 + 5 and 1 + 3: 15 bytes, and 1 + 2
// separators.
PathMetrics RecordStore::Metrics(std::uint32_t s) const {
  std::uint32_t chain[kMaxChain];
  const size_t n = chainOf(s, chain);
  PathMetrics m;
  const std::uint32_t top = chain[n - 1];
  if ((flags_[top] & kOverride) != 0) {
    const std::string& path = pathOverrides_.at(top);
    m.bytes = path.size();
    m.separators = style_.CountSeparators(path);
  } else {
    m.bytes = style_.Root().size() + Name(top).size();
    m.separators = style_.CountSeparators(style_.Root());
  }
  // Names below the top hold no separator: a name that does is an override.
  for (size_t i = 0; i + 1 < n; ++i) m.bytes += 1 + Name(chain[i]).size();
  m.separators += n - 1;
  return m;
}

// A slot that is not live yields a default record with an empty path, which Append turns back into
// an empty slot.
FileInfo RecordStore::Record(std::uint32_t s) const {
  FileInfo f;
  if (!Live(s)) return f;
  AppendPath(f.Path, s);
  f.Name = std::string(Name(s));
  f.IsDir = IsDir(s);
  f.ModTime = modTimes_[s];
  f.Attributes = Attributes(s);
  f.FileReference = Reference(s);
  f.ParentReference = ParentReference(s);
  const Extras* x = (flags_[s] & kExtras) != 0 ? &extras_.at(s) : nullptr;
  f.IconPath = x != nullptr && x->iconPath ? *x->iconPath : GetFileExtensionIcon(f.Name, f.IsDir);
  if (x != nullptr) {
    f.Size = x->size;
    f.IconData = x->iconData;
    f.LaunchCount = x->launchCount;
    f.LastLaunched = x->lastLaunched;
  }
  return f;
}

// An estimate: vectors count by capacity, since reserved space is held too, and the literal
// factors are element widths that have to follow the column types.
size_t RecordStore::MemoryBytes() const {
  // A node of the standard hash maps: the entry, a link and the cached hash, plus its bucket.
  constexpr size_t kNode = 32;
  size_t total = referenceLows_.capacity() * 4 + referenceHighs_.MemoryBytes() + parentReferences_.capacity() * 8 +
                 parentSlots_.capacity() * 4 + modTimes_.capacity() * 8 + attributes_.MemoryBytes() +
                 extensionIds_.capacity() * 2 + flags_.capacity() + names_.MemoryBytes() + looseParents_.size() * kNode;
  for (const auto& [slot, path] : pathOverrides_) total += 48 + path.capacity();
  total += extras_.size() * (sizeof(Extras) + 32);
  total += extensionBytes_.capacity() + extensionStarts_.capacity() * sizeof(std::uint32_t) +
           extensionByText_.MemoryBytes() + extensionLive_.capacity() * sizeof(std::uint64_t);
  return total;
}

}  // namespace quorvane::indexer
