#pragma once
// The index of one volume with what it is built and kept current from: the
// FileIndex, its cache database, the full scan and the live change watcher.
//
// A drive whose change journal can be read is scanned through the journal device,
// keeps the journal position with its cache, and its watcher reads the journal and
// catches up from the saved position. Any other root is walked and watched by the
// platform's change watcher, and catches up by a walk after a cached start. The two
// differ only in their sources (VolumeSources); the cache is the VolumeIndex's own,
// attached to the index, used by the build and by every watcher made from it.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "indexer/file_index.h"
#include "indexer/path_style.h"
#include "indexer/reconcile.h"
#include "indexer/usn_journal.h"
#include "indexer/usn_watcher.h"
#include "platform/change_watcher.h"
#include "platform/env.h"

namespace quorvane::indexer {

class BinaryCache;

// What one full scan read: every entry and, for a volume read through its change
// journal, where the journal stood before the volume was read, so that what changed
// meanwhile is read from there once the watcher runs.
struct VolumeScan {
  std::vector<FileEntry> Entries;
  std::optional<platform::JournalPosition> JournalFrom;
};

// The journal position saved with the cache; nullopt when none is.
using SavedJournalPosition = std::function<std::optional<platform::JournalPosition>()>;

// Where a volume's entries and changes come from.
struct VolumeSources {
  // The full scan; none: a build fails with "no index build pipeline is available".
  std::function<Expected<VolumeScan>()> scan;
  // Starts the live change source over the root; none: the index has no live watcher.
  USNWatcher::SourceOpener changes;
  // The catch-up reading on from the saved journal position; a walk of the root
  // compared with the index when none.
  std::function<CatchUpSource(SavedJournalPosition saved)> catchUp;
};

// The walk of the folder `root` and the platform's change watcher over it.
VolumeSources FolderSources(std::filesystem::path root);
// The change journal of the volume `open` opens, whose root folder is the root of `style`.
VolumeSources JournalSources(DeviceOpener open, PathStyle style);

class VolumeIndex {
 public:
  // `cache` may be null: the index is then scanned at every start.
  VolumeIndex(PathStyle style, std::shared_ptr<BinaryCache> cache, VolumeSources sources);
  VolumeIndex(const VolumeIndex&) = delete;
  VolumeIndex& operator=(const VolumeIndex&) = delete;

  FileIndex& Index() { return index_; }
  // The cache database the index loads from and writes through to; null when none.
  BinaryCache* Cache() const { return cache_.get(); }

  // Fills the index once (build_index.h): from the cache, or by a full scan saved
  // for the next start together with the journal position the scan read from.
  Status Build();

  // The live change watcher. It may be made before Build, is started only after
  // Build succeeded, and must not outlive the VolumeIndex. Start catches up first
  // after a cached start and on a journal volume; Start and Stop come from one thread.
  class Watcher {
   public:
    explicit Watcher(VolumeIndex& volume);
    Status Start();
    void Stop() { watcher_.Stop(); }

   private:
    const VolumeIndex& volume_;
    USNWatcher watcher_;
  };
  // Null when the sources have no change source.
  std::unique_ptr<Watcher> NewWatcher();

  // At shutdown, after every watcher stopped: closes the index and its cache.
  void Close() { index_.Close(); }

 private:
  std::optional<platform::JournalPosition> savedJournalPosition() const;
  void keepJournalPosition(const platform::JournalPosition& at) const;

  FileIndex index_;
  const std::shared_ptr<BinaryCache> cache_;
  const VolumeSources sources_;
  // Set by Build, read by a watcher's Start.
  std::atomic<bool> catchUpFirst_ = false;
};

// Opens the index of the volume whose root folder is `root`, in `style`: through its
// change journal when `root` is a drive's root whose journal answers, by a folder
// walk otherwise. Its cache is opened in `cacheDir` and writes its path cache through
// `env`, which outlives it; without a folder, or when the cache cannot be opened, the
// index has none ("Failed to open binary cache: ..." is logged).
std::unique_ptr<VolumeIndex> OpenVolumeIndex(const std::filesystem::path& root, PathStyle style,
                                             const Expected<std::filesystem::path>& cacheDir, platform::Env& env);

}  // namespace quorvane::indexer
