#include "app/index_pipeline.h"

#include <atomic>
#include <optional>

#include "app/file_index_part.h"
#include "common/log.h"
#include "common/path_text.h"
#include "common/random.h"
#include "indexer/build_index.h"
#include "indexer/cache_database.h"
#include "indexer/usn_journal.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/volume_source.h"

namespace quorvane::app {
namespace fs = std::filesystem;

namespace {

fs::path resolvedRoot(const fs::path& root) {
  std::error_code ec;
  fs::path resolved = fs::canonical(root, ec);
  return ec ? root : resolved;
}

}  // namespace

Expected<fs::path> indexCacheDirFor(const fs::path& volumeRoot) {
  auto dir = platform::IndexCacheDir();
  if (!dir) return dir;
  // The cache names every file on the disk: an older install's open modes are tightened.
  if (Status st = platform::MakeTreePrivate(*dir); !st)
    log::Printf("Warning: cache folder stays readable: {}", st.error());
  const fs::path root = resolvedRoot(volumeRoot);
  if (root == "/") return dir;
  return platform::CreatePrivateDir(*dir / "roots" / HexEncode(Sha256(PathToUtf8(root))).substr(0, 16));
}

namespace {

// The index's cache store over `root`, attached to the index and writing its path
// cache through `env`; none, with the reason logged, when it cannot be opened (the
// index then builds from the volume every time).
std::shared_ptr<indexer::BinaryCache> attachCache(indexer::FileIndex& index, const fs::path& root, platform::Env& env) {
  auto dir = indexCacheDirFor(root);
  auto opened = dir ? indexer::BinaryCache::Open(*dir, index.Style())
                    : Expected<std::unique_ptr<indexer::BinaryCache>>(Fail(dir.error()));
  if (!opened) {
    log::Printf("Failed to open binary cache: {}", opened.error());
    return nullptr;
  }
  std::shared_ptr<indexer::BinaryCache> cache = std::move(*opened);
  cache->UseEnv(env);
  index.AttachCache(cache);
  return cache;
}

// The index of a whole NTFS drive whose change journal can be read: a full scan
// enumerates the master file table, the watcher reads the journal, and a cached
// start reads on from the journal position saved with the cache.
std::unique_ptr<SearchIndex> newJournalIndex(const fs::path& root, const std::string& letter, platform::Env& env) {
  const std::string rootText = letter + ":\\";
  const indexer::PathStyle style = indexer::PathStyle::Windows(letter);
  auto openDevice = [letter] { return platform::OpenVolumeDevice(letter); };
  // Set by the build, used by the watcher that starts after it.
  auto cache = std::make_shared<std::shared_ptr<indexer::BinaryCache>>();
  FileIndexHooks hooks;
  hooks.build = [root, cache, openDevice, &env](indexer::FileIndex& index) -> Status {
    *cache = attachCache(index, root, env);
    // Where the journal stood before the scan read the volume: what changes while it
    // reads is read from there once the watcher runs.
    std::optional<platform::JournalPosition> before;
    auto built = indexer::BuildIndex(index, cache->get(), [&]() -> Expected<std::vector<indexer::FileEntry>> {
      auto device = openDevice();
      if (!device) return Fail(device.error());
      auto state = indexer::QueryJournal(**device);
      if (!state) return Fail(state.error());
      before = state->End();
      return indexer::EnumerateVolume(**device);
    });
    if (!built) return Fail(built.error());
    if (*built == indexer::BuildSource::kScan && before && *cache) {
      if (Status kept = (*cache)->SaveJournalPosition(*before); !kept) log::Printf("[WARN] {}", kept.error());
    }
    return {};
  };
  hooks.newWatcher = [cache, openDevice, style, rootText](indexer::FileIndex& index) {
    LiveWatcherSetup setup;
    setup.open = [openDevice, style, rootText](const fs::path&) -> Expected<std::unique_ptr<platform::ChangeWatcher>> {
      auto device = openDevice();
      if (!device) return Fail(device.error());
      return std::make_unique<indexer::JournalWatcher>(std::move(*device), style, rootText);
    };
    std::shared_ptr<indexer::BinaryCache> saved = *cache;
    setup.catchUp = indexer::JournalCatchUpSource(
        openDevice,
        [saved]() -> std::optional<platform::JournalPosition> {
          if (!saved) return std::nullopt;
          auto at = saved->LoadJournalPosition();
          if (!at) {
            log::Printf("[WARN] {}", at.error());
            return std::nullopt;
          }
          return *at;
        },
        style, rootText);
    setup.keep = [saved](const platform::JournalPosition& at) {
      if (!saved) return;
      if (Status kept = saved->SaveJournalPosition(at); !kept) log::Printf("[WARN] {}", kept.error());
    };
    // Whether loaded from the cache or scanned, the journal says what changed since.
    return NewLiveWatcher(
        index, [] { return true; }, std::move(setup));
  };
  return std::make_unique<FileIndexPart>(style, std::move(hooks));
}

}  // namespace

std::unique_ptr<SearchIndex> NewProductIndex(const fs::path& volumeRoot, platform::Env& env) {
  const fs::path root = resolvedRoot(volumeRoot);
  if (auto journal = indexer::OpenJournalDevice(PathToUtf8(root)); journal) {
    log::Printf("[index] {}: master file table and change journal", PathToUtf8(root));
    return newJournalIndex(root, indexer::driveRootLetter(PathToUtf8(root)), env);
  } else if (platform::OSName() == "windows") {
    log::Printf("[index] {}: folder walk and directory change notifications ({})", PathToUtf8(root), journal.error());
  }
  // A cached start trusts what the disk held when the cache was written; the
  // watcher catches up with the rest once it runs.
  auto loadedFromCache = std::make_shared<std::atomic<bool>>(false);
  FileIndexHooks hooks;
  hooks.build = [root, loadedFromCache, &env](indexer::FileIndex& index) -> Status {
    std::shared_ptr<indexer::BinaryCache> cache = attachCache(index, root, env);
    auto built = indexer::BuildIndex(index, cache.get(), [&root]() -> Expected<std::vector<indexer::FileEntry>> {
      auto source = platform::OpenVolumeSource(root);
      if (!source) return Fail(source.error());
      return (*source)->EnumerateFiles();
    });
    if (!built) return Fail(built.error());
    loadedFromCache->store(*built == indexer::BuildSource::kCache);
    return {};
  };
  hooks.newWatcher = [loadedFromCache](indexer::FileIndex& index) {
    return NewLiveWatcher(index, [loadedFromCache] { return loadedFromCache->load(); });
  };
  return std::make_unique<FileIndexPart>(indexer::PathStyle::HostFolder(PathToUtf8(root)), std::move(hooks));
}

}  // namespace quorvane::app
