/*
 * Puts together the index of one volume from its sources, its cache and its watcher. Opening picks
 * the sources, journal or folder, and opens the cache; Build then fills the index from the cache
 * or by a scan, and decides whether a watcher has to catch up before it follows live changes. The
 * journal position ties these steps together: a scan notes it, the cache stores it, the watcher
 * moves it on and the next catch-up starts from it.
 */
#include "indexer/volume_index.h"

#include "common/log.h"
#include "common/path_text.h"
#include "indexer/build_index.h"
#include "indexer/cache_database.h"
#include "platform/os.h"
#include "platform/volume_source.h"

namespace quorvane::indexer {
namespace fs = std::filesystem;

VolumeSources FolderSources(fs::path root) {
  VolumeSources sources;
  sources.scan = [root = std::move(root)]() -> Expected<VolumeScan> {
    auto source = platform::OpenVolumeSource(root);
    if (!source) return Fail(source.error());
    auto entries = (*source)->EnumerateFiles();
    if (!entries) return Fail(entries.error());
    // Without a journal position Build saves none, and asks for no catch-up after a fresh scan.
    return VolumeScan{std::move(*entries), std::nullopt};
  };
  sources.changes = [](const fs::path& at) {
    return platform::OpenChangeWatcher(at, platform::ChangeMechanism::kAuto);
  };
  return sources;
}

VolumeSources JournalSources(DeviceOpener open, PathStyle style) {
  std::string root = style.Root();
  VolumeSources sources;
  sources.scan = [open]() -> Expected<VolumeScan> {
    auto device = open();
    if (!device) return Fail(device.error());
    // The position is taken before the volume is read. A file changed during the enumeration then
    // has its record at or after that position and is read again later; taken afterwards, the
    // position would skip it.
    auto state = QueryJournal(**device);
    if (!state) return Fail(state.error());
    auto entries = EnumerateVolume(**device);
    if (!entries) return Fail(entries.error());
    return VolumeScan{std::move(*entries), state->End()};
  };
  // Ignores the path it is given: the journal covers the volume, and the root comes from the
  // style.
  sources.changes = [open, style, root](const fs::path&) -> Expected<std::unique_ptr<platform::ChangeWatcher>> {
    auto device = open();
    if (!device) return Fail(device.error());
    return std::make_unique<JournalWatcher>(std::move(*device), style, root);
  };
  sources.catchUp = [open, style, root](SavedJournalPosition saved) {
    return JournalCatchUpSource(open, std::move(saved), style, root);
  };
  return sources;
}

VolumeIndex::VolumeIndex(PathStyle style, std::shared_ptr<BinaryCache> cache, VolumeSources sources)
    : index_(std::move(style)), cache_(std::move(cache)), sources_(std::move(sources)) {
  if (cache_) index_.AttachCache(cache_);
}

Status VolumeIndex::Build() {
  if (!sources_.scan) return Fail("no index build pipeline is available");
  // Set only when the scan below runs; it stays empty when the index was loaded from the cache.
  std::optional<platform::JournalPosition> journalFrom;
  auto built = BuildIndex(index_, cache_.get(), [&]() -> Expected<std::vector<FileEntry>> {
    auto scan = sources_.scan();
    if (!scan) return Fail(scan.error());
    journalFrom = scan->JournalFrom;
    return std::move(scan->Entries);
  });
  if (!built) return Fail(built.error());
  // Saved only once the build has succeeded. After a cached load the stored position is left
  // alone, because it belongs to that cached copy.
  if (*built == BuildSource::kScan && journalFrom) keepJournalPosition(*journalFrom);
  // A cached copy holds what the volume held when it was written; a journal also
  // holds what changed while the scan read the volume.
  catchUpFirst_ = *built == BuildSource::kCache || journalFrom.has_value();
  return {};
}

// Gives nullopt without a cache, when none was saved, and when loading fails, which is logged and
// does not stop the start.
std::optional<platform::JournalPosition> VolumeIndex::savedJournalPosition() const {
  if (!cache_) return std::nullopt;
  auto at = cache_->LoadJournalPosition();
  if (!at) {
    log::Printf("[WARN] {}", at.error());
    return std::nullopt;
  }
  return *at;
}

void VolumeIndex::keepJournalPosition(const platform::JournalPosition& at) const {
  if (!cache_) return;
  // A failed save is logged and goes no further, as the index itself is still good.
  if (Status kept = cache_->SaveJournalPosition(at); !kept) log::Printf("[WARN] {}", kept.error());
}

VolumeIndex::Watcher::Watcher(VolumeIndex& volume)
    : volume_(volume), watcher_(volume.index_, platform::ChangeMechanism::kAuto, volume.sources_.changes) {
  if (volume.sources_.catchUp) {
    // Passes a function and not a position, because the watcher may be made before Build has
    // stored one.
    watcher_.SetCatchUpSource(volume.sources_.catchUp([&volume] { return volume.savedJournalPosition(); }));
  }
  // Only a change journal reports positions to keep.
  watcher_.SetResumeKeeper([&volume](const platform::JournalPosition& at) { volume.keepJournalPosition(at); });
}

std::unique_ptr<VolumeIndex::Watcher> VolumeIndex::NewWatcher() {
  return sources_.changes ? std::make_unique<Watcher>(*this) : nullptr;
}

// The flag is read here and not in the constructor, so a watcher made before Build still gets the
// value Build set.
Status VolumeIndex::Watcher::Start() { return watcher_.Start(volume_.catchUpFirst_); }

std::unique_ptr<VolumeIndex> OpenVolumeIndex(const fs::path& root, PathStyle style, const Expected<fs::path>& cacheDir,
                                             platform::Env& env) {
  const std::string rootText = PathToUtf8(root);
  VolumeSources sources;
  // This device only answers whether the journal can be read; the sources open their own by drive
  // letter each time they need one.
  if (auto journal = OpenJournalDevice(rootText); journal) {
    log::Printf("[index] {}: master file table and change journal", rootText);
    sources =
        JournalSources([letter = driveRootLetter(rootText)] { return platform::OpenVolumeDevice(letter); }, style);
  } else {
    // Elsewhere the folder walk is the normal way, so only Windows logs why the journal was not
    // used.
    if (platform::OSName() == "windows") {
      log::Printf("[index] {}: folder walk and directory change notifications ({})", rootText, journal.error());
    }
    sources = FolderSources(root);
  }

  auto opened =
      cacheDir ? BinaryCache::Open(*cacheDir, style) : Expected<std::unique_ptr<BinaryCache>>(Fail(cacheDir.error()));
  std::shared_ptr<BinaryCache> cache;
  if (opened) {
    cache = std::move(*opened);
    cache->UseEnv(env);
  } else {
    log::Printf("Failed to open binary cache: {}", opened.error());
  }
  // The style is moved only here, after the sources and the cache have been given theirs.
  return std::make_unique<VolumeIndex>(std::move(style), std::move(cache), std::move(sources));
}

}  // namespace quorvane::indexer
