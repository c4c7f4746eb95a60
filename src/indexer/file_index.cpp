#include "indexer/file_index.h"

#include "indexer/cache_database.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "common/log.h"
#include "indexer/parallel_chunks.h"
#include "indexer/path_rebuild.h"
#include "indexer/text.h"

namespace quorvane::indexer {
namespace {

constexpr size_t kInitialCapacity = 100000;
// Name bytes per entry on a usual volume (about 20 over a million entries).
constexpr size_t kTypicalNameBytes = 20;
// A live update that waits for, or holds, the index this long is logged.
constexpr std::chrono::seconds kSlowUpdate{2};

using Clock = std::chrono::steady_clock;

// Tested on live entries; the bulk load goes by an empty Path instead.
bool hasNoPath(std::string_view name) { return name.empty() || name == "."; }

// Mixes a 64-bit reference down to the 32-bit tag the reference map works with. The mixing steps
// are reversible, so different references can share a tag only through the final cut to 32 bits.
// That does happen, so users of the tag also compare the full reference.
std::uint32_t referenceTag(std::uint64_t reference) {
  std::uint64_t h = reference;  // splitmix64 finaliser
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBULL;
  h ^= h >> 31;
  return static_cast<std::uint32_t>(h);
}

// The slot `reference` is found at in `refIndex` over `store`, or kNoSlot.
std::uint32_t slotOfReference(const SlotTable& refIndex, const RecordStore& store, std::uint64_t reference) {
  return refIndex.Find(referenceTag(reference), [&](std::uint32_t slot) { return store.Reference(slot) == reference; });
}

// Appends the key slot's path is found by in the path index: the path itself where
// the style's keys are case-sensitive, lower-cased otherwise.
void appendPathKey(std::string& out, const RecordStore& store, std::uint32_t slot) {
  if (store.Style().CaseSensitiveKeys()) {
    store.AppendPath(out, slot);
  } else {
    store.AppendLowerPath(out, slot);
  }
}

// Calls settle(slot, parentSlot, parentSettled) once for every live slot, each one's
// parent (parentOf, kNoSlot for none) before it, depth-first without recursion.
// parentSettled is false where the walk meets a parent it is still below: inside a
// parent cycle.
template <class ParentOf, class Settle>
void walkParentsFirst(const RecordStore& store, std::uint32_t n, const ParentOf& parentOf, const Settle& settle) {
  enum : std::uint8_t { kNew, kVisiting, kDone };
  std::vector<std::uint8_t> state(n, kNew);
  std::vector<std::uint32_t> stack;
  for (std::uint32_t root = 0; root < n; ++root) {
    if (!store.Live(root) || state[root] != kNew) continue;
    stack.push_back(root);
    while (!stack.empty()) {
      const std::uint32_t i = stack.back();
      const std::uint32_t parent = parentOf(i);
      if (state[i] == kNew) {
        state[i] = kVisiting;
        if (parent != kNoSlot && state[parent] == kNew) {
          stack.push_back(parent);
          continue;
        }
      }
      stack.pop_back();
      settle(i, parent, parent != kNoSlot && state[parent] == kDone);
      state[i] = kDone;
    }
  }
}

// Folds the upper half of the hash into the lower one. The cast to 64 bits keeps the shift by 32
// defined where size_t has only 32 bits. std::hash promises equal results within one program run
// only, so these tags must not be stored on disk.
std::uint32_t keyTag(std::string_view key) {
  const size_t h = std::hash<std::string_view>{}(key);
  return static_cast<std::uint32_t>(h ^ (static_cast<std::uint64_t>(h) >> 32));
}

// Leaves one hardware thread for the caller: 8 gives 7 helpers, 1 gives none. hardware_concurrency
// may return 0 when the count is unknown, and n - 1 would then wrap to a huge number.
unsigned helperThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 1 ? n - 1 : 0;
}

// Whether `path` is `prefix`, the separator, then `name`.
bool isChildPath(std::string_view path, std::string_view prefix, char separator, std::string_view name) {
  // The size test comes first: it keeps path[prefix.size()] in range and stops prefix and name
  // from overlapping. With "/usr" and "lib" only a path of 4 + 1 + 3 = 8 characters can pass.
  return path.size() == prefix.size() + 1 + name.size() && path.starts_with(prefix) &&
         path[prefix.size()] == separator && path.ends_with(name);
}

}  // namespace

// The tables are built from the member style_, not from the parameter, which has been moved from
// by then. This relies on style_ being declared before tables_ in the class.
FileIndex::FileIndex(PathStyle style) : style_(std::move(style)), tables_(style_), pool_(helperThreads()) {
  tables_.store.Reset(kInitialCapacity, 0);
  tables_.refIndex.Reset(0);
  tables_.pathIndex.Reset(0);
}

FileIndex::~FileIndex() {
  // A trailing save of the first build reports to this index when it is written.
  if (cache_ != nullptr) (void)cache_->Flush();
}

void FileIndex::SetProgressReporter(ProgressReporter reporter) {
  MutexLock lock(progressMu_);
  progressReporter_ = std::move(reporter);
}

// Returns a copy, so the caller can run the reporter after the lock is gone.
ProgressReporter FileIndex::GetProgressReporter() const {
  SharedLock lock(progressMu_);
  return progressReporter_;
}

void FileIndex::EmitProgress(std::string_view phase, std::string message, std::int64_t current, std::int64_t total,
                             bool determinate) const {
  // With no reporter set the event is dropped. The call runs on a copy, so a reporter may itself
  // call SetProgressReporter, and one that was just replaced can still receive this event.
  if (ProgressReporter reporter = GetProgressReporter()) {
    reporter(ProgressEvent{std::string(phase), std::move(message), current, total, determinate});
  }
}

// Cleared slots and path-less entries are not counted.
std::int64_t FileIndex::GetFileCount() const {
  SharedLock lock(mu_);
  return tables_.activeCount;
}

CacheStats FileIndex::GetSearchCacheStats() const { return searchCache_.Stats(); }

void FileIndex::InvalidateSearchCache() { searchCache_.Invalidate(); }

// Without an attached database this only clears the cached searches. A failed close is logged and
// not reported to the caller.
void FileIndex::Close() {
  log::Printf("Shutting down index...");
  searchCache_.Clear();
  if (cache_ == nullptr) return;
  // Nothing is written here: every change already reached the database.
  if (Status closed = cache_->Close(); !closed) {
    log::Printf("Warning: failed to close cache database: {}", closed.error());
  } else {
    log::Printf("✓ Cache database closed");
  }
}

// The lambdas handed to the maps below run inside the caller's lock, but the
// analysis checks each lambda as a function of its own, so they are exempt.
std::uint32_t FileIndex::slotByReferenceLocked(std::uint64_t reference) const {
  return slotOfReference(tables_.refIndex, tables_.store, reference);
}

ChildIndex::Node FileIndex::nodeLocked(std::uint64_t reference) const {
  return {reference, slotByReferenceLocked(reference)};
}

void FileIndex::forEachChildLocked(std::uint64_t parent, const std::function<void(std::uint64_t)>& visit) const {
  const RecordStore& s = tables_.store;
  tables_.children.ForEach(
      nodeLocked(parent), [&](std::uint32_t slot) QV_NO_THREAD_SAFETY_ANALYSIS { return s.Reference(slot); }, visit);
}

std::string FileIndex::buildPathLocked(const FileEntry& entry) const {
  return BuildPath(style_, entry,
                   [&](std::uint64_t reference) QV_NO_THREAD_SAFETY_ANALYSIS -> std::optional<EntryLink> {
                     const std::uint32_t slot = slotByReferenceLocked(reference);
                     if (slot == kNoSlot) return std::nullopt;
                     return EntryLink{tables_.store.Name(slot), tables_.store.ParentReference(slot)};
                   });
}

FileIndex::Tables FileIndex::buildTables(const PathStyle& style, const std::vector<FileInfo>& files) {
  Tables t(style);
  RecordStore& store = t.store;
  const size_t n = files.size();
  auto keyOf = [&style](std::string& out, std::string_view path) {
    out.clear();
    if (style.CaseSensitiveKeys()) {
      out.assign(path);
    } else {
      AppendLower(out, path);
    }
  };
  // The record store is filled on this thread. Hashing every full path, the
  // reference map and the folded names only read `files` (a record is live when it
  // has a path, slot i is files[i]), so they are built beside it.
  std::vector<std::uint32_t> pathTags(n);
  std::jthread sideWork([&] {
    std::string key;
    for (size_t i = 0; i < n; ++i) {
      if (files[i].Path.empty()) continue;
      keyOf(key, files[i].Path);
      pathTags[i] = keyTag(key);
    }
    t.refIndex.Reset(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (files[i].Path.empty()) continue;
      ++t.activeCount;
      const std::uint64_t ref = files[i].FileReference;
      t.refIndex.InsertOrAssign(
          referenceTag(ref), i, [&](std::uint32_t slot) { return files[slot].FileReference == ref; },
          [&](std::uint32_t slot) { return referenceTag(files[slot].FileReference); });
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!files[i].Path.empty()) t.folded.Set(i, files[i].Name);
    }
    t.folded.ShrinkToFit();
  });
  size_t nameBytes = 0;
  for (const FileInfo& f : files) nameBytes += f.Path.empty() ? 0 : f.Name.size();
  store.Reset(n, nameBytes);
  for (const FileInfo& f : files) store.Append(f);
  store.ShrinkToFit();
  sideWork.join();
  auto parentOf = [&](std::uint32_t i) {
    const std::uint64_t parent = files[i].ParentReference;
    if (parent == 0 || parent == store.Reference(i)) return kNoSlot;
    return slotOfReference(t.refIndex, store, parent);
  };

  // Each record keeps its parent's slot when its Path is the parent's Path plus its
  // name (parents first, depth-first); otherwise, and inside a parent cycle or below
  // 100 ancestors, its Path stays as given.
  std::vector<std::uint8_t> depth(n, 0);
  auto settle = [&](std::uint32_t i, std::uint32_t parent, bool parentSettled) {
    const FileInfo& f = files[i];
    bool chained = false;
    if (f.Name.find(style.Separator()) != std::string::npos) {
      chained = false;
    } else if (parent == kNoSlot) {
      chained = f.Path.size() == style.Root().size() + f.Name.size() && f.Path.starts_with(style.Root()) &&
                f.Path.ends_with(f.Name);
    } else if (parentSettled && depth[parent] < 100) {
      chained = isChildPath(f.Path, files[parent].Path, style.Separator(), f.Name);
      if (chained) {
        depth[i] = static_cast<std::uint8_t>(depth[parent] + 1);
        store.SetParentSlot(i, parent);
      }
    }
    if (!chained) store.SetPathOverride(i, f.Path);
  };
  walkParentsFirst(store, n, parentOf, settle);
  store.SettleParents();

  keyAndLinkChildren(t, pathTags);
  return t;
}

void FileIndex::keyAndLinkChildren(Tables& t, const std::vector<std::uint32_t>& pathTags) {
  RecordStore& store = t.store;
  const std::uint32_t n = store.SlotCount();
  auto keyOf = [&](std::string& out, std::uint32_t slot) {
    out.clear();
    appendPathKey(out, store, slot);
  };
  t.pathIndex.Reset(static_cast<size_t>(t.activeCount));
  std::string key;
  std::string other;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!store.Live(i)) continue;
    // Keys are only spelled out when another path shares the tag.
    bool keyed = false;
    t.pathIndex.InsertOrAssign(
        pathTags[i], i,
        [&](std::uint32_t slot) {
          if (!keyed) keyOf(key, i);
          keyed = true;
          keyOf(other, slot);
          return other == key;
        },
        [&](std::uint32_t slot) { return pathTags[slot]; });
  }

  auto slotOf = [&](std::uint64_t reference) { return slotOfReference(t.refIndex, store, reference); };
  // Each live slot is listed under its parent's slot. Where references repeat, only
  // the slot a reference is found at is listed, and the others join afterwards by
  // reference, so that no parent has a child twice.
  const bool repeats = t.refIndex.Size() != static_cast<size_t>(t.activeCount);
  std::vector<std::uint32_t> parentSlot(n, kNoSlot);
  std::vector<std::uint32_t> repeated;
  t.children.Clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!store.Live(i)) continue;
    const std::uint64_t parent = store.ParentReference(i);
    if (parent == 0 || parent == store.Reference(i)) continue;
    if (repeats && slotOf(store.Reference(i)) != i) {
      repeated.push_back(i);
      continue;
    }
    parentSlot[i] = slotOf(parent);
    if (parentSlot[i] == kNoSlot) t.children.AddLooseUnchecked(parent, store.Reference(i));
  }
  t.children.LinkAll(parentSlot);
  for (const std::uint32_t i : repeated) {
    const std::uint64_t parent = store.ParentReference(i);
    const std::uint64_t ref = store.Reference(i);
    t.children.Add({parent, slotOf(parent)}, {ref, slotOf(ref)});
  }
}

FileIndex::RowLoad::RowLoad(FileIndex& index, size_t expectedRows)
    : index_(index), tables_(std::make_unique<Tables>(index.style_)) {
  // Rows come without their names' total, so the name arenas are sized for typical
  // names: grown from nothing they would be copied a few dozen times over, leaving
  // the allocator's pages scattered, while room they do not take is given back once
  // at Finish (and is never touched before).
  tables_->store.Reset(expectedRows, expectedRows * kTypicalNameBytes);
  tables_->refIndex.Reset(expectedRows);
}

void FileIndex::RowLoad::Append(std::span<const FileInfo> rows) {
  Tables& t = *tables_;
  for (const FileInfo& row : rows) {
    const std::uint32_t slot = t.store.AppendRow(row);
    if (!t.store.Live(slot)) continue;
    ++t.activeCount;
    t.folded.Set(slot, row.Name);
    const std::uint64_t ref = row.FileReference;
    t.refIndex.InsertOrAssign(
        referenceTag(ref), slot, [&](std::uint32_t s) { return t.store.Reference(s) == ref; },
        [&](std::uint32_t s) { return referenceTag(t.store.Reference(s)); });
  }
}

// Chains every slot to its parent's, so that its path is what BuildPath makes of its
// chain. Where that is plain (a parent known, chained from the root without an
// override and fewer than kMaxAncestors deep, and a name without a separator) the
// slot is chained at once; the rare others (parent cycles, deeper chains, names
// holding a separator) compare the built path with the parent's as a load of
// records with paths does, and keep the built path where it is not the parent's
// plus the name.
void FileIndex::RowLoad::Finish() {
  Tables& t = *tables_;
  RecordStore& store = t.store;
  store.ShrinkToFit();
  t.folded.ShrinkToFit();
  const std::uint32_t n = store.SlotCount();
  const PathStyle& style = store.Style();
  auto slotOf = [&](std::uint64_t reference) { return slotOfReference(t.refIndex, store, reference); };
  auto parentOf = [&](std::uint32_t i) {
    const std::uint64_t parent = store.ParentReference(i);
    return parent == 0 || parent == store.Reference(i) ? kNoSlot : slotOf(parent);
  };
  auto builtPath = [&](std::uint32_t i) {
    return BuildPath(style, store.Reference(i), store.ParentReference(i), store.Name(i),
                     [&](std::uint64_t reference) -> std::optional<EntryLink> {
                       const std::uint32_t s = slotOf(reference);
                       if (s == kNoSlot) return std::nullopt;
                       return EntryLink{store.Name(s), store.ParentReference(s)};
                     });
  };

  std::vector<std::uint8_t> depth(n, 0);
  std::vector<bool> plain(n, false);  // chained from the root, no override on the way
  auto settle = [&](std::uint32_t i, std::uint32_t parent, bool parentSettled) {
    const bool separatorFree = store.Name(i).find(style.Separator()) == std::string_view::npos;
    if (parent == kNoSlot && separatorFree) {
      plain[i] = true;  // directly below the root, as the path rebuild puts it
      return;
    }
    if (parent != kNoSlot && separatorFree && parentSettled && plain[parent] && depth[parent] + 1 < kMaxAncestors) {
      depth[i] = static_cast<std::uint8_t>(depth[parent] + 1);
      plain[i] = true;
      store.SetParentSlot(i, parent);
      return;
    }
    std::string path = builtPath(i);
    if (parent != kNoSlot && separatorFree && parentSettled && depth[parent] < 100 &&
        isChildPath(path, store.Path(parent), style.Separator(), store.Name(i))) {
      depth[i] = static_cast<std::uint8_t>(depth[parent] + 1);
      store.SetParentSlot(i, parent);
      return;
    }
    store.SetPathOverride(i, std::move(path));
  };
  walkParentsFirst(store, n, parentOf, settle);
  std::vector<std::uint8_t>().swap(depth);
  std::vector<bool>().swap(plain);
  store.SettleParents();

  std::vector<std::uint32_t> pathTags(n, 0);
  ParallelChunks(n, [&](std::size_t begin, std::size_t end) {
    std::string key;
    for (std::size_t i = begin; i < end; ++i) {
      const auto slot = static_cast<std::uint32_t>(i);
      if (!store.Live(slot)) continue;
      key.clear();
      appendPathKey(key, store, slot);
      pathTags[i] = keyTag(key);
    }
  });
  keyAndLinkChildren(t, pathTags);
  index_.installTables(t);
}

void FileIndex::LoadFilesIntoMemory(const std::vector<FileInfo>& files) {
  Tables fresh = buildTables(style_, files);
  installTables(fresh);
}

void FileIndex::installTables(Tables& fresh) {
  MutexLock lock(mu_);
  std::swap(tables_, fresh);
  // Answers kept from before (an empty index while it loads) are wrong now; searches
  // store their answers under the shared lock, so none from the old tables follows.
  searchCache_.Invalidate();
}

std::optional<std::uint64_t> FileIndex::GetFileRefByPath(std::string_view path) const {
  const std::string key = style_.Key(path);
  std::string candidate;
  SharedLock lock(mu_);
  const RecordStore& s = tables_.store;
  // The path index yields slots, not paths, so the path of a candidate slot is spelled out from
  // the records and compared. The key is prepared before locking to keep the locked part short.
  const std::uint32_t slot = tables_.pathIndex.Find(keyTag(key), [&](std::uint32_t slot) QV_NO_THREAD_SAFETY_ANALYSIS {
    candidate.clear();
    if (style_.CaseSensitiveKeys()) {
      s.AppendPath(candidate, slot);
    } else {
      s.AppendLowerPath(candidate, slot);
    }
    return candidate == key;
  });
  if (slot == kNoSlot || slot >= s.SlotCount() || !s.Live(slot)) return std::nullopt;
  return s.Reference(slot);
}

std::vector<FileInfo> FileIndex::FindDirectoriesByPartialPath(std::string_view partial) const {
  if (partial.empty()) return {};
  std::string query = LowerText(style_.NormalizeSeparators(partial));
  // One trailing separator is dropped, so "src/" and "src" ask the same. Input that consisted of a
  // single separator is empty now and finds nothing.
  if (!query.empty() && query.back() == style_.Separator()) query.pop_back();
  if (query.empty()) return {};
  const std::string inner = style_.Separator() + query + style_.Separator();

  std::vector<FileInfo> found;
  SharedLock lock(mu_);
  const RecordStore& s = tables_.store;
  std::string lower;
  for (std::uint32_t slot = 0; slot < s.SlotCount(); ++slot) {
    if (!s.Live(slot) || !s.IsDir(slot)) continue;
    lower.clear();
    s.AppendLowerPath(lower, slot);
    // The first test need not start at an element boundary: "bin" finds "/usr/sbin" as well as
    // "/usr/bin". The second one does: "/bin/" finds "/usr/bin/x" but not "/usr/sbin/x".
    if (lower.ends_with(query) || FindSubstring(lower, inner) != std::string::npos) found.push_back(s.Record(slot));
  }
  // The results are copies, so sorting them needs no lock.
  lock.unlock();
  std::sort(found.begin(), found.end(), [](const FileInfo& a, const FileInfo& b) {
    if (a.Path.size() != b.Path.size()) return a.Path.size() < b.Path.size();
    return a.Path < b.Path;
  });
  return found;
}

size_t FileIndex::MemoryUsage() const {
  SharedLock lock(mu_);
  return sizeof(*this) + tables_.store.MemoryBytes() + tables_.folded.MemoryBytes() + tables_.refIndex.MemoryBytes() +
         tables_.pathIndex.MemoryBytes() + tables_.children.MemoryBytes();
}

FileIndex::MemoryParts FileIndex::MemoryByPart() const {
  MemoryParts parts;
  {
    SharedLock lock(mu_);
    parts.Names = tables_.store.Names().MemoryBytes() + tables_.folded.MemoryBytes();
    parts.Records = sizeof(*this) + tables_.store.MemoryBytes() - tables_.store.Names().MemoryBytes();
    parts.Maps = tables_.refIndex.MemoryBytes() + tables_.pathIndex.MemoryBytes() + tables_.children.MemoryBytes();
  }
  parts.SearchCache = searchCache_.MemoryBytes();
  return parts;
}

// Live updates.

std::string FileIndex::pathKeyLocked(std::uint32_t slot) const {
  std::string key;
  appendPathKey(key, tables_.store, slot);
  return key;
}

std::uint32_t FileIndex::pathTagLocked(std::uint32_t slot) const { return keyTag(pathKeyLocked(slot)); }

std::uint32_t FileIndex::referenceTagLocked(std::uint32_t slot) const {
  return referenceTag(tables_.store.Reference(slot));
}

void FileIndex::unkeyLocked(std::uint32_t slot) {
  tables_.pathIndex.Erase(pathTagLocked(slot), slot,
                          [&](std::uint32_t other) QV_NO_THREAD_SAFETY_ANALYSIS { return pathTagLocked(other); });
}

void FileIndex::keyLocked(std::uint32_t slot) {
  const std::string key = pathKeyLocked(slot);
  tables_.pathIndex.InsertOrAssign(
      keyTag(key), slot, [&](std::uint32_t other) QV_NO_THREAD_SAFETY_ANALYSIS { return pathKeyLocked(other) == key; },
      [&](std::uint32_t other) QV_NO_THREAD_SAFETY_ANALYSIS { return pathTagLocked(other); });
}

// The parent link is set before the key is made, because the key is read through that link. For
// the same reason the parent must be linked before its children. A parent that is not indexed
// gives kNoSlot, the same as a top-level record.
void FileIndex::linkLocked(std::uint32_t slot) {
  RecordStore& s = tables_.store;
  const std::uint64_t parent = s.ParentReference(slot);
  const bool topLevel = parent == 0 || parent == s.Reference(slot);
  s.SetParentSlot(slot, topLevel ? kNoSlot : slotByReferenceLocked(parent));
  keyLocked(slot);
}

std::vector<std::uint64_t> FileIndex::subtreeLocked(std::uint64_t root) const {
  // The set guards against a parent cycle, which a burst of renames read from the
  // disk at different moments could leave behind for a while.
  std::vector<std::uint64_t> order{root};
  std::unordered_set<std::uint64_t> seen{root};
  for (size_t i = 0; i < order.size(); ++i) {
    forEachChildLocked(order[i], [&](std::uint64_t child) {
      if (seen.insert(child).second) order.push_back(child);
    });
  }
  return order;
}

std::uint32_t FileIndex::applyEntryUpdateLocked(const FileEntry& entry) {
  const std::uint64_t ref = entry.FileReferenceNumber;
  std::uint32_t slot = slotByReferenceLocked(ref);
  if (hasNoPath(entry.Name)) {
    tables_.pathless.insert_or_assign(ref, entry);
    if (slot != kNoSlot) {
      // The entry stays in the parent chain: it and its children are listed by
      // reference from now on.
      const RecordStore& s = tables_.store;
      const std::uint64_t parent = s.ParentReference(slot);
      if (parent != 0 && parent != ref) tables_.children.Unlist(nodeLocked(parent), {ref, slot});
      tables_.children.Detach({ref, slot},
                              [&](std::uint32_t c) QV_NO_THREAD_SAFETY_ANALYSIS { return s.Reference(c); });
      clearSlotLocked(slot);
    }
    return kNoSlot;
  }
  tables_.pathless.erase(ref);
  const bool isDir = (entry.Attributes & kAttributeDirectory) != 0;
  RecordStore& s = tables_.store;
  if (slot == kNoSlot) {
    slot = s.Append(entry, isDir);
    tables_.refIndex.InsertOrAssign(
        referenceTag(ref), slot,
        [&](std::uint32_t other) QV_NO_THREAD_SAFETY_ANALYSIS { return s.Reference(other) == ref; },
        [&](std::uint32_t other) QV_NO_THREAD_SAFETY_ANALYSIS { return referenceTagLocked(other); });
    ++tables_.activeCount;
  } else {
    s.Update(slot, entry, isDir);
  }
  tables_.folded.Set(slot, entry.Name);
  return slot;
}

// For updates that leave name and parent as they were: the keys of the records below still hold,
// so only this slot is filed again.
void FileIndex::refreshEntryLocked(const FileEntry& entry) {
  if (const std::uint32_t old = slotByReferenceLocked(entry.FileReferenceNumber); old != kNoSlot) unkeyLocked(old);
  if (const std::uint32_t slot = applyEntryUpdateLocked(entry); slot != kNoSlot) linkLocked(slot);
}

void FileIndex::updatePathTreeLocked(const FileEntry& entry) {
  const auto start = Clock::now();
  // Child sets are held by reference, so the list stays right through the change. When "/a"
  // becomes "/b", the keys "/a" and "/a/x" go out first, then "/b" and "/b/x" come in.
  const std::vector<std::uint64_t> tree = subtreeLocked(entry.FileReferenceNumber);
  // Keys come from whole paths: out with the old ones before the change, in with the
  // new ones after it, parents first so that each child chains to its parent's slot.
  for (std::uint64_t ref : tree) {
    if (const std::uint32_t slot = slotByReferenceLocked(ref); slot != kNoSlot) unkeyLocked(slot);
  }
  applyEntryUpdateLocked(entry);
  // Slots are looked up again because the update may have appended a slot for the root entry or
  // cleared the one it had.
  for (std::uint64_t ref : tree) {
    if (const std::uint32_t slot = slotByReferenceLocked(ref); slot != kNoSlot) linkLocked(slot);
  }
  if (const auto elapsed = Clock::now() - start; elapsed > kSlowUpdate) {
    log::Printf("[index] updatePathTree root={} processed={} elapsed={}", entry.FileReferenceNumber, tree.size(),
                log::Duration(elapsed));
  }
}

void FileIndex::moveChildRelationshipLocked(std::uint64_t oldParent, std::uint64_t newParent, std::uint64_t reference) {
  const ChildIndex::Node child = nodeLocked(reference);
  if (oldParent != 0 && oldParent != reference && oldParent != newParent) {
    tables_.children.Remove(nodeLocked(oldParent), child);
  }
  if (newParent != 0 && newParent != reference) tables_.children.Add(nodeLocked(newParent), child);
}

void FileIndex::clearSlotLocked(std::uint32_t slot) {
  RecordStore& s = tables_.store;
  if (!s.Live(slot)) return;
  unkeyLocked(slot);
  tables_.refIndex.Erase(referenceTagLocked(slot), slot,
                         [&](std::uint32_t other) QV_NO_THREAD_SAFETY_ANALYSIS { return referenceTagLocked(other); });
  s.Clear(slot);
  if (tables_.activeCount > 0) --tables_.activeCount;
  const std::int64_t slots = s.SlotCount();
  log::Debugf("[index] remove: len={} active={} unused={} cleared={}", slots, tables_.activeCount,
              std::max<std::int64_t>(0, slots - tables_.activeCount), slot);
}

void FileIndex::removeRecursiveLocked(std::uint64_t reference, std::vector<std::uint64_t>& removed) {
  const std::vector<std::uint64_t> tree = subtreeLocked(reference);
  // A child whose parent goes too leaves with the parent's whole list: taking each
  // one out of a large folder's list by itself would cost the square of its size.
  const std::unordered_set<std::uint64_t> inTree(tree.begin(), tree.end());
  // Children before their parents.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    const std::uint64_t ref = *it;
    const std::uint32_t slot = slotByReferenceLocked(ref);
    tables_.children.Erase({ref, slot});
    std::uint64_t parent = 0;
    if (auto p = tables_.pathless.find(ref); p != tables_.pathless.end()) {
      parent = p->second.ParentReferenceNumber;
      tables_.pathless.erase(p);
    } else if (slot != kNoSlot) {
      parent = tables_.store.ParentReference(slot);
    }
    if (parent != 0 && parent != ref && !inTree.contains(parent)) {
      tables_.children.Remove(nodeLocked(parent), {ref, slot});
    }
    if (slot != kNoSlot) clearSlotLocked(slot);
    removed.push_back(ref);
  }
}

void FileIndex::UpsertEntry(const FileEntry& entry) {
  const auto asked = Clock::now();
  MutexLock lock(mu_);
  const auto taken = Clock::now();
  const std::uint64_t ref = entry.FileReferenceNumber;
  bool pathChanged = true;
  bool known = true;
  std::uint64_t oldParent = 0;
  if (const std::uint32_t slot = slotByReferenceLocked(ref); slot != kNoSlot) {
    const RecordStore& s = tables_.store;
    oldParent = s.ParentReference(slot);
    pathChanged = oldParent != entry.ParentReferenceNumber || s.Name(slot) != entry.Name;
    // A change event often reads an entry that is already current (a folder's scan
    // repeats what arrived meanwhile): nothing to do, nothing to write.
    if (!pathChanged && s.Attributes(slot) == entry.Attributes && s.ModTime(slot) == entry.Timestamp &&
        s.IsDir(slot) == ((entry.Attributes & kAttributeDirectory) != 0)) {
      return;
    }
  } else if (auto p = tables_.pathless.find(ref); p != tables_.pathless.end()) {
    oldParent = p->second.ParentReferenceNumber;
    pathChanged = oldParent != entry.ParentReferenceNumber || p->second.Name != entry.Name;
  } else {
    known = false;
  }
  if (pathChanged) {
    updatePathTreeLocked(entry);
  } else {
    refreshEntryLocked(entry);
  }
  // A known entry is in its parent's child set already; looking through a large
  // folder's set for it on every change would cost more than the change.
  if (!known || oldParent != entry.ParentReferenceNumber) {
    moveChildRelationshipLocked(oldParent, entry.ParentReferenceNumber, ref);
  }
  std::optional<FileInfo> record;
  if (const std::uint32_t slot = slotByReferenceLocked(ref); slot != kNoSlot) record = tables_.store.Record(slot);
  searchCache_.Invalidate();
  const auto waited = taken - asked;
  const auto held = Clock::now() - taken;
  const bool slow = waited > kSlowUpdate || held > kSlowUpdate;
  // Counted only for the log line: a large folder's list is long to walk.
  size_t children = 0;
  if (slow) forEachChildLocked(ref, [&](std::uint64_t) { ++children; });
  lock.unlock();

  if (slow) {
    log::Printf("[index] upsert wait={} held={} ref={} parent={} name={} children={} pathChanged={}",
                log::Duration(waited), log::Duration(held), ref, entry.ParentReferenceNumber, log::Quote(entry.Name),
                children, log::Bool(pathChanged));
  }
  if (record) writeThrough({std::move(*record)}, {});
}

void FileIndex::RemoveByReference(std::uint64_t reference) {
  std::vector<std::uint64_t> removed;
  {
    MutexLock lock(mu_);
    removeRecursiveLocked(reference, removed);
    searchCache_.Invalidate();
  }
  // Every row of the subtree goes: a row left behind would come back after a
  // restart as an entry directly below the root.
  writeThrough({}, std::move(removed));
}

std::vector<FileEntry> FileIndex::LiveEntries() const {
  std::vector<FileEntry> entries;
  VisitLiveEntries([&](std::size_t count) { entries.reserve(count); },
                   [&](const FileEntry& e) { entries.push_back(e); });
  return entries;
}

void FileIndex::VisitLiveEntries(const std::function<void(std::size_t count)>& expect,
                                 const std::function<void(const FileEntry&)>& visit) const {
  SharedLock lock(mu_);
  const RecordStore& s = tables_.store;
  expect(static_cast<size_t>(tables_.activeCount) + tables_.pathless.size());
  FileEntry e;
  for (std::uint32_t slot = 0; slot < s.SlotCount(); ++slot) {
    if (!s.Live(slot)) continue;
    e.Name.assign(s.Name(slot));
    e.FileReferenceNumber = s.Reference(slot);
    e.ParentReferenceNumber = s.ParentReference(slot);
    e.Attributes = s.Attributes(slot);
    e.Timestamp = s.ModTime(slot);
    visit(e);
  }
  for (const auto& [ref, entry] : tables_.pathless) visit(entry);
}

FileIndex::WriteBatch::WriteBatch(FileIndex& index) : index_(index) {
  MutexLock lock(index_.writeMu_);
  ++index_.writeBatches_;
}

// Batches may overlap: going from two to one writes nothing, and only the step to zero writes the
// gathered rows. The index must outlive its batches, which hold a plain reference to it.
FileIndex::WriteBatch::~WriteBatch() {
  MutexLock lock(index_.writeMu_);
  if (--index_.writeBatches_ == 0) index_.writeRowsLocked();
}

void FileIndex::writeThrough(std::vector<FileInfo> store, std::vector<std::uint64_t> remove) {
  if (cache_ == nullptr) return;
  MutexLock lock(writeMu_);
  // A later state replaces an earlier one: if reference 7 is updated and then removed within a
  // batch, only its deletion is left to write.
  for (FileInfo& r : store) pendingRows_.insert_or_assign(r.FileReference, std::move(r));
  for (std::uint64_t ref : remove) pendingRows_.insert_or_assign(ref, std::nullopt);
  if (writeBatches_ == 0) writeRowsLocked();
}

// writeMu_ stays held through the database call, so writes go out one after another in the order
// they were gathered. The rows leave pendingRows_ before the write, so a failure is logged and
// those rows are not tried again.
void FileIndex::writeRowsLocked() {
  if (pendingRows_.empty() || cache_ == nullptr) return;
  std::vector<FileInfo> store;
  std::vector<std::uint64_t> remove;
  for (auto& [ref, row] : pendingRows_) {
    if (row) {
      store.push_back(std::move(*row));
    } else {
      remove.push_back(ref);
    }
  }
  pendingRows_.clear();
  if (Status written = cache_->WriteChanges(store, remove); !written) {
    // The wording follows the rows sent: a write with only deletions is reported as a failed
    // delete, a mixed one as a failed save.
    if (store.empty()) {
      log::Printf("⚠ Failed to delete file from cache: {}", written.error());
    } else {
      log::Printf("⚠ Failed to save file to cache: {}", written.error());
    }
  }
}

}  // namespace quorvane::indexer
