#pragma once
// Bringing an index that was loaded from its saved copy (or that lost change
// events) back in line with the volume, through the same single-entry updates the
// live watcher applies (FileIndex::UpsertEntry and RemoveByReference), so the cache
// database and the path keys follow.
//
// Two ways to learn what changed, behind one seam (CatchUp):
//  - a snapshot: every entry below the root as it is now (the Linux walk), which
//    Reconcile compares with the index by reference, parent, name, attributes and
//    modification time. The volume's own catch-up lists the root against the index
//    (VolumeSource::ListAgainst): a file listed at its indexed reference, parent
//    and name is taken as it is indexed without reading its status; folders and
//    every new name are read in full. Reading the status of every file took four
//    times as long as listing the names on a large disk, most of it for files
//    that had not changed. The cost: a file whose content or execute bit changed
//    in place while nobody watched (no rename, as editors that save through a
//    temporary file do) keeps its indexed time and bits until its next change
//    event;
//  - the changes themselves, in order (a change journal read from a saved
//    position), which the watcher applies like live events.
//
// Entries are matched by reference. A reference that now names a different file
// (the file system handed a freed inode to a new file) is a deletion plus a
// creation, never a rename: the new file inherits nothing from the old record. It
// is recognised by a changed kind (file against folder), or by a new name or parent
// together with a new modification time — a rename keeps the modification time of
// what it renames. A folder that still holds children it held before is the same
// folder, whatever its time says (adding the children changed it).
//
// Order of application, so that a search at any moment sees a consistent tree:
// reused references go first; then new, moved, renamed and changed entries, every
// parent before its children, each one a single update that rewrites a renamed
// folder's whole subtree under the index lock (a search sees the old paths or the
// new ones, never both and never neither); removals last, so that children moved
// out of a deleted folder have left it before it goes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "indexer/types.h"
#include "platform/change_watcher.h"
#include "platform/volume_source.h"

namespace quorvane::indexer {

class FileIndex;

// What a catch-up learned about the volume: a snapshot to compare, or (when
// Snapshot is empty) the changes to apply in order.
struct CatchUp {
  std::optional<std::vector<FileEntry>> Snapshot;
  std::vector<platform::ChangeEvent> Changes;
};

// Reads what changed since the index was saved or since events were lost. Called on
// the watcher's consumer thread after the change source has started, so anything
// that changes while it reads is also reported as a live event and applied after it.
using CatchUpSource = std::function<Expected<CatchUp>()>;

struct ReconcileCounts {
  std::size_t Added = 0;    // new references, and new files on a reused reference
  std::size_t Removed = 0;  // gone references (top of each removed subtree counted once), and reused ones
  std::size_t Moved = 0;    // same file, new name or parent
  std::size_t Updated = 0;  // same place, new attributes or modification time

  bool operator==(const ReconcileCounts&) const = default;
};

// The index's entries as they were when taken, sorted by reference: what a listing
// is compared with, and the hint that lets the listing skip unchanged entries.
// Taken straight from the index, one entry at a time: on a large disk a full copy
// of the entries next to this one was most of what a catch-up cost at its peak.
// Names are kept in a few large blocks: a million separate copies would leave the
// heap fragmented long after the snapshot is gone, and one growing block would be
// copied, twice its size for a moment, each time it grew.
class IndexSnapshot final : public platform::ListingHint {
 public:
  explicit IndexSnapshot(const FileIndex& index);

  bool Holds(std::uint64_t reference, std::uint64_t parent, std::string_view name, bool symbolicLink) const override;

  struct Held {
    std::uint64_t Reference = 0;
    std::uint64_t Parent = 0;
    std::int64_t Timestamp = 0;
    const char* NameData = nullptr;  // in the snapshot's blocks
    std::uint32_t NameSize = 0;
    std::uint32_t Attributes = 0;

    std::string_view Name() const { return {NameData, NameSize}; }
  };
  // One per reference, by reference.
  const std::vector<Held>& Entries() const { return held_; }
  FileEntry Entry(const Held& h) const;

 private:
  // A copy of `name` in the blocks.
  const char* keep(std::string_view name);

  std::vector<Held> held_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;       // the free end of the last block
  std::size_t blockFree_ = 0;  // and its size
};

// Makes `index` hold exactly the entries of `now` (every entry below the root: those
// read in any order, and the references kept as `was` holds them), given `was`
// taken from `index` before `now` was listed. Database writes are gathered in one
// transaction. When `stop` is requested it ends between two updates, leaving a
// consistent but partial result.
ReconcileCounts Reconcile(FileIndex& index, const IndexSnapshot& was, platform::Listing now, std::stop_token stop = {});
// The same for a full walk of the root.
ReconcileCounts Reconcile(FileIndex& index, std::vector<FileEntry> onDisk, std::stop_token stop = {});
// Lists the volume against the index and reconciles them; with a source that has
// no listing, walks it in full. Fails when the root cannot be read.
Expected<ReconcileCounts> ReconcileWithVolume(FileIndex& index, platform::VolumeSource& volume,
                                              std::stop_token stop = {});

}  // namespace quorvane::indexer
