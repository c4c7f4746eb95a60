#include "indexer/reconcile.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "indexer/file_index.h"

namespace quorvane::indexer {
namespace {

// A position in an entry list, sorted by reference: both sides of the comparison
// are a million entries on a large disk, and a sorted merge needs no hash table of
// that size.
struct ByReference {
  std::uint64_t Reference;
  std::uint32_t At;
};

std::vector<ByReference> sortedByReference(const std::vector<FileEntry>& entries) {
  std::vector<ByReference> order(entries.size());
  for (std::uint32_t i = 0; i < entries.size(); ++i) order[i] = {entries[i].FileReferenceNumber, i};
  std::sort(order.begin(), order.end(), [](ByReference a, ByReference b) { return a.Reference < b.Reference; });
  // A reference listed twice is one entry; the first listing stands.
  order.erase(
      std::unique(order.begin(), order.end(), [](ByReference a, ByReference b) { return a.Reference == b.Reference; }),
      order.end());
  return order;
}

bool isDir(const FileEntry& e) { return (e.Attributes & kAttributeDirectory) != 0; }

bool samePlace(const FileEntry& a, const FileEntry& b) {
  return a.Name == b.Name && a.ParentReferenceNumber == b.ParentReferenceNumber;
}

// `place` (positions in `entries`) reordered so that an entry whose parent is also
// placed comes after it.
std::vector<std::uint32_t> parentsFirst(const std::vector<FileEntry>& entries,
                                        const std::vector<std::uint32_t>& place) {
  std::unordered_map<std::uint64_t, std::size_t> byRef;
  byRef.reserve(place.size());
  for (std::size_t k = 0; k < place.size(); ++k) byRef.emplace(entries[place[k]].FileReferenceNumber, k);
  std::vector<char> done(place.size(), 0);
  std::vector<std::uint32_t> order;
  order.reserve(place.size());
  std::vector<std::size_t> chain;
  for (std::size_t k = 0; k < place.size(); ++k) {
    chain.clear();
    // Up the chain to the first ancestor already placed or not placed at all;
    // marking on the way keeps a (corrupt) cycle from looping.
    for (std::size_t c = k; !done[c];) {
      done[c] = 1;
      chain.push_back(c);
      auto parent = byRef.find(entries[place[c]].ParentReferenceNumber);
      if (parent == byRef.end()) break;
      c = parent->second;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) order.push_back(place[*it]);
  }
  return order;
}

}  // namespace

IndexSnapshot::IndexSnapshot(const FileIndex& index) {
  index.VisitLiveEntries([&](std::size_t count) { held_.reserve(count); },
                         [&](const FileEntry& e) {
                           held_.push_back({e.FileReferenceNumber, e.ParentReferenceNumber, e.Timestamp, keep(e.Name),
                                            static_cast<std::uint32_t>(e.Name.size()), e.Attributes});
                         });
  // Sorted in place: a sorted order of positions beside it would cost memory again.
  std::sort(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return a.Reference < b.Reference; });
  // The index holds a reference once; should it not, one entry per reference stands.
  held_.erase(
      std::unique(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return a.Reference == b.Reference; }),
      held_.end());
}

const char* IndexSnapshot::keep(std::string_view name) {
  // Large enough that the blocks are few, small enough that the last one's unused
  // tail does not matter.
  constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  if (name.size() > blockFree_) {
    blockFree_ = std::max(kBlockSize, name.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockFree_));
    next_ = blocks_.back().get();
  }
  char* at = next_;
  std::copy(name.begin(), name.end(), at);
  next_ += name.size();
  blockFree_ -= name.size();
  return at;
}

FileEntry IndexSnapshot::Entry(const Held& h) const {
  return FileEntry{std::string(h.Name()), h.Reference, h.Parent, h.Attributes, h.Timestamp};
}

bool IndexSnapshot::Holds(std::uint64_t reference, std::uint64_t parent, std::string_view name,
                          bool symbolicLink) const {
  auto it = std::lower_bound(held_.begin(), held_.end(), reference,
                             [](const Held& h, std::uint64_t r) { return h.Reference < r; });
  if (it == held_.end() || it->Reference != reference) return false;
  return (it->Attributes & kAttributeDirectory) == 0 &&
         ((it->Attributes & kAttributeReparsePoint) != 0) == symbolicLink && it->Parent == parent && it->Name() == name;
}

ReconcileCounts Reconcile(FileIndex& index, std::vector<FileEntry> onDisk, std::stop_token stop) {
  const IndexSnapshot was(index);
  return Reconcile(index, was, platform::Listing{std::move(onDisk), {}}, stop);
}

Expected<ReconcileCounts> ReconcileWithVolume(FileIndex& index, platform::VolumeSource& volume, std::stop_token stop) {
  const IndexSnapshot was(index);
  auto listed = volume.ListAgainst(was);
  if (!listed) {
    auto walked = volume.EnumerateFiles();
    if (!walked) return std::unexpected(walked.error());
    listed = platform::Listing{std::move(*walked), {}};
  }
  return Reconcile(index, was, std::move(*listed), stop);
}

ReconcileCounts Reconcile(FileIndex& index, const IndexSnapshot& snapshot, platform::Listing now,
                          std::stop_token stop) {
  const std::vector<IndexSnapshot::Held>& known = snapshot.Entries();
  std::vector<FileEntry>& onDisk = now.Entries;
  std::vector<std::uint64_t>& kept = now.Kept;
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  const auto isKept = [&](std::uint64_t ref) { return std::binary_search(kept.begin(), kept.end(), ref); };
  // A kept reference is the indexed entry; another name of the same (hard-linked)
  // file read elsewhere does not replace it.
  std::vector<ByReference> disk = sortedByReference(onDisk);
  if (!kept.empty()) std::erase_if(disk, [&](ByReference p) { return isKept(p.Reference); });
  const auto onDiskByRef = [&](std::uint64_t ref) -> const FileEntry* {
    auto it =
        std::lower_bound(disk.begin(), disk.end(), ref, [](ByReference a, std::uint64_t r) { return a.Reference < r; });
    return it != disk.end() && it->Reference == ref ? &onDisk[it->At] : nullptr;
  };

  ReconcileCounts counts;
  std::vector<std::uint32_t> place;   // positions in onDisk to insert or update
  std::vector<std::uint32_t> reused;  // positions in known: the old file on a reused reference
  std::vector<std::uint32_t> gone;    // positions in known
  // Folders with a new name or parent and a new time: the same folder only if one of
  // the children it had is still in it. Reference → (known, onDisk) positions.
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> doubtful;
  const auto reuse = [&](std::uint32_t old, std::uint32_t now) {
    reused.push_back(old);
    place.push_back(now);
    ++counts.Removed;
    ++counts.Added;
  };

  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t k = 0;  // in kept, which is a subset of known
  while (i < known.size() || j < disk.size()) {
    if (i < known.size() && k < kept.size() && known[i].Reference == kept[k]) {
      ++i;
      ++k;
      continue;
    }
    if (i < known.size() && k < kept.size() && kept[k] < known[i].Reference) {
      ++k;  // kept by a listing, yet not in the snapshot: cannot be, and nothing to do
      continue;
    }
    if (j == disk.size() || (i < known.size() && known[i].Reference < disk[j].Reference)) {
      gone.push_back(static_cast<std::uint32_t>(i++));
      continue;
    }
    if (i == known.size() || disk[j].Reference < known[i].Reference) {
      place.push_back(disk[j++].At);
      ++counts.Added;
      continue;
    }
    const auto o = static_cast<std::uint32_t>(i++);
    const std::uint32_t d = disk[j++].At;
    const FileEntry was = snapshot.Entry(known[o]);
    const FileEntry& is = onDisk[d];
    if (was == is) continue;
    if (isDir(was) != isDir(is)) {
      reuse(o, d);
    } else if (samePlace(was, is)) {
      place.push_back(d);
      ++counts.Updated;
    } else if (was.Timestamp == is.Timestamp) {
      place.push_back(d);
      ++counts.Moved;
    } else if (!isDir(is)) {
      reuse(o, d);
    } else {
      doubtful.emplace(is.FileReferenceNumber, std::pair{o, d});
    }
  }
  if (!doubtful.empty()) {
    std::unordered_set<std::uint64_t> stillParents;
    for (const IndexSnapshot::Held& child : known) {
      if (!doubtful.contains(child.Parent)) continue;
      const FileEntry* is = onDiskByRef(child.Reference);
      // A kept child is listed where it is indexed.
      if ((is != nullptr && is->ParentReferenceNumber == child.Parent) || isKept(child.Reference))
        stillParents.insert(child.Parent);
    }
    for (const auto& [ref, at] : doubtful) {
      if (stillParents.contains(ref)) {
        place.push_back(at.second);
        ++counts.Moved;
      } else {
        reuse(at.first, at.second);
      }
    }
  }
  // A gone folder takes its indexed subtree with it; its gone children need no call
  // of their own.
  std::unordered_set<std::uint64_t> goneRefs;
  goneRefs.reserve(gone.size());
  for (std::uint32_t o : gone) goneRefs.insert(known[o].Reference);
  counts.Removed += gone.size();

  FileIndex::WriteBatch batch(index);
  for (std::uint32_t o : reused) {
    if (stop.stop_requested()) return counts;
    index.RemoveByReference(known[o].Reference);
  }
  for (std::uint32_t d : parentsFirst(onDisk, place)) {
    if (stop.stop_requested()) return counts;
    index.UpsertEntry(onDisk[d]);
  }
  for (std::uint32_t o : gone) {
    if (stop.stop_requested()) return counts;
    if (!goneRefs.contains(known[o].Parent)) index.RemoveByReference(known[o].Reference);
  }
  return counts;
}

}  // namespace quorvane::indexer
