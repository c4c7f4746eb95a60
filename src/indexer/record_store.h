#pragma once
// The record slots of an index, stored column by column. A slot keeps its name and
// its parent's slot, not its path: the path is assembled from the parent chain when
// a record is handed out, so renaming a directory touches one slot, and the index
// stays near a hundred bytes per record. A slot whose path is not its parent's
// path plus its name (a record handed in with a path of its own) keeps that path
// as an override, and the chain stops there.
//
// Fields that the index's own records always leave empty (size, icon data, launch
// figures, an icon category that differs from the name's) are kept only for the
// few slots that have them. A chained slot's parent reference is its parent slot's
// reference, so once the parents are settled only the other slots keep theirs
// (those below the root, or whose parent has no slot). Attributes take a byte and a
// reference's upper word two: the few distinct values a volume has are numbered.
//
// Not synchronised: FileIndex guards it with its lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "indexer/name_store.h"
#include "indexer/numbered_column.h"
#include "indexer/path_style.h"
#include "indexer/slot_maps.h"
#include "indexer/types.h"

namespace quorvane::indexer {

struct PathMetrics {
  size_t bytes = 0;
  size_t separators = 0;  // the style's separators in the path
};

class RecordStore {
 public:
  // Extension ids: 0 is "no extension"; kUnindexedExtension marks a name whose
  // extension is too long to intern (compare its text instead).
  static constexpr std::uint16_t kNoExtension = 0;
  static constexpr std::uint16_t kUnindexedExtension = 1;

  explicit RecordStore(PathStyle style);

  const PathStyle& Style() const { return style_; }

  // Drops every slot and makes room for `slots` records whose names take `nameBytes`.
  void Reset(size_t slots, size_t nameBytes);
  // After a bulk of Appends: gives back the room the names did not take.
  void ShrinkToFit() { names_.ShrinkToFit(); }
  // Appends a slot holding the record; a record with an empty Path becomes an empty
  // slot. The slot's path is root + Name until SetParentSlot/SetPathOverride.
  std::uint32_t Append(const FileInfo& record);
  // Appends a slot for a row as the cache database keeps it, without path or icon
  // category: live unless its name is pathless (IsPathlessName), with the icon
  // category of its name. Its path is root + Name until SetParentSlot/SetPathOverride.
  std::uint32_t AppendRow(const FileInfo& row);
  // Appends a live slot for a raw entry; its icon category follows its name.
  std::uint32_t Append(const FileEntry& entry, bool isDir);
  // Overwrites a live slot with a raw entry: name, parent reference, attributes,
  // time and kind. Size, icon data and launch figures stay; the icon category
  // follows the name again, and the path is chained again (no override).
  void Update(std::uint32_t slot, const FileEntry& entry, bool isDir);
  // Gives a slot a new name; its descendants' paths follow.
  void Rename(std::uint32_t slot, std::string_view name);
  // Empties a slot: it is no longer live and is handed out as an empty record. It
  // keeps its name and parent, so a child left below it keeps its path.
  void Clear(std::uint32_t slot);
  // The path of slot is the path of parent, a separator, and its name.
  void SetParentSlot(std::uint32_t slot, std::uint32_t parent) { setParent(slot, ParentReference(slot), parent); }
  // Once a bulk of Appends has its parent slots: from now on a parent reference is
  // kept apart only where the parent slot does not tell it, and the column that held
  // every slot's is given back. Changes after this keep it so.
  void SettleParents();
  // The path of slot is exactly `path`.
  void SetPathOverride(std::uint32_t slot, std::string path);

  std::uint32_t SlotCount() const { return static_cast<std::uint32_t>(referenceLows_.size()); }
  bool Live(std::uint32_t s) const { return (flags_[s] & kLive) != 0; }
  bool IsDir(std::uint32_t s) const { return (flags_[s] & kDir) != 0; }
  std::uint64_t Reference(std::uint32_t s) const {
    return (static_cast<std::uint64_t>(referenceHighs_.Get(s)) << 32) | referenceLows_[s];
  }
  std::uint64_t ParentReference(std::uint32_t s) const;
  std::uint32_t ParentSlot(std::uint32_t s) const { return parentSlots_[s]; }
  std::int64_t ModTime(std::uint32_t s) const { return modTimes_[s]; }
  std::uint32_t Attributes(std::uint32_t s) const { return attributes_.Get(s); }
  std::int64_t Size(std::uint32_t s) const;
  std::string_view Name(std::uint32_t s) const { return names_.Get(NameForm::kOriginal, s); }
  std::string_view LowerName(std::uint32_t s) const { return names_.Get(NameForm::kLower, s); }
  std::string_view NormName(std::uint32_t s) const { return names_.Get(NameForm::kNorm, s); }
  const NameStore& Names() const { return names_; }

  // The lower-cased extension of the slot's name (PathStyle::Extension).
  std::uint16_t ExtensionId(std::uint32_t s) const { return extensionIds_[s]; }
  std::string_view LowerExtension(std::uint32_t s) const;
  // The id of a lower-cased extension, if any live or past slot had it.
  std::optional<std::uint16_t> FindExtension(std::string_view lowerExtension) const;
  size_t ExtensionIdCount() const { return extensionStarts_.size() - 1; }
  // Live slots per extension id.
  std::uint64_t ExtensionLiveCount(std::uint16_t id) const { return extensionLive_[id]; }

  void AppendPath(std::string& out, std::uint32_t s) const;
  std::string Path(std::uint32_t s) const;
  // The lower-cased path, from the lower-cased names.
  void AppendLowerPath(std::string& out, std::uint32_t s) const;
  PathMetrics Metrics(std::uint32_t s) const;
  // A copy of the record as callers see it: full path, icon category and all.
  FileInfo Record(std::uint32_t s) const;

  size_t MemoryBytes() const;

 private:
  struct Extras {
    std::int64_t size = 0;
    std::optional<std::string> iconPath;  // set when it differs from the name's category
    std::string iconData;
    std::int64_t launchCount = 0;
    std::int64_t lastLaunched = 0;
  };
  enum Flag : std::uint8_t { kLive = 1, kDir = 2, kOverride = 4, kExtras = 8, kLooseParent = 16 };
  static constexpr size_t kMaxExtensionBytes = 32;
  // A path chain holds the slot and at most 100 ancestors.
  static constexpr size_t kMaxChain = 101;

  std::uint32_t appendEmpty();
  // A live slot for the record; its icon category is kept apart when `ownIconPath`
  // and it is not its name's.
  std::uint32_t appendLive(const FileInfo& r, bool ownIconPath);
  std::uint16_t internExtension(std::string_view lowerExtension);
  void appendReference(std::uint64_t reference);
  void setParent(std::uint32_t slot, std::uint64_t parentReference, std::uint32_t parentSlot);
  std::uint32_t appendSlot(std::string_view name, std::uint64_t reference, std::uint64_t parent, std::int64_t modTime,
                           std::uint32_t attributes, bool isDir);
  // The slots from s up to the top of its chain; returns their number.
  size_t chainOf(std::uint32_t s, std::uint32_t (&chain)[kMaxChain]) const;
  template <class AppendTop, class AppendName>
  void assemble(std::string& out, std::uint32_t s, AppendTop&& top, AppendName&& name) const;

  PathStyle style_;
  // References in two halves: most volumes have few distinct upper words.
  std::vector<std::uint32_t> referenceLows_;
  NumberedColumn<std::uint16_t> referenceHighs_;
  std::vector<std::uint32_t> parentSlots_;  // kNoSlot: directly below the root
  bool parentsSettled_ = false;
  std::vector<std::uint64_t> parentReferences_;                    // every slot's, until the parents are settled
  std::unordered_map<std::uint32_t, std::uint64_t> looseParents_;  // after: those of kLooseParent slots
  std::vector<std::int64_t> modTimes_;
  NumberedColumn<std::uint8_t> attributes_;
  std::vector<std::uint16_t> extensionIds_;
  std::vector<std::uint8_t> flags_;
  NameStore names_;
  std::unordered_map<std::uint32_t, std::string> pathOverrides_;
  std::unordered_map<std::uint32_t, Extras> extras_;
  // The extensions' texts by id, one after another (id k is [starts[k], starts[k + 1])),
  // and their ids by text: a few thousand small allocations made while a load
  // allocates and frees millions would each keep a page of the allocator in use.
  std::string_view extensionText(std::uint16_t id) const {
    return {extensionBytes_.data() + extensionStarts_[id], extensionStarts_[id + 1] - extensionStarts_[id]};
  }
  std::vector<char> extensionBytes_;
  std::vector<std::uint32_t> extensionStarts_;
  NumberSlotTable extensionByText_;  // tag: the text's hash; slot: its id
  std::vector<std::uint64_t> extensionLive_;
};

}  // namespace quorvane::indexer
