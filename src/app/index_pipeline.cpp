#include "app/index_pipeline.h"

#include <atomic>

#include "app/file_index_part.h"
#include "common/log.h"
#include "common/path_text.h"
#include "common/random.h"
#include "indexer/binary_cache.h"
#include "indexer/build_index.h"
#include "platform/fs.h"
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

std::unique_ptr<SearchIndex> NewProductIndex(const fs::path& volumeRoot) {
  const fs::path root = resolvedRoot(volumeRoot);
  // A cached start trusts what the disk held when the cache was written; the
  // watcher catches up with the rest once it runs.
  auto loadedFromCache = std::make_shared<std::atomic<bool>>(false);
  FileIndexHooks hooks;
  hooks.build = [root, loadedFromCache](indexer::FileIndex& index) -> Status {
    std::shared_ptr<indexer::BinaryCache> cache;
    auto dir = indexCacheDirFor(root);
    auto opened = dir ? indexer::BinaryCache::Open(*dir, index.Style())
                      : Expected<std::unique_ptr<indexer::BinaryCache>>(Fail(dir.error()));
    if (opened) {
      cache = std::move(*opened);
      index.attachCache(cache);
    } else {
      log::Printf("Failed to open binary cache: {}", opened.error());
    }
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
  return std::make_unique<FileIndexPart>(indexer::PathStyle::Posix(PathToUtf8(root)), std::move(hooks));
}

}  // namespace quorvane::app
