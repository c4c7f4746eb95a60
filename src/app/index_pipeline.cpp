/*
 * Opens the volume's index with a cache folder chosen by its root. Both public functions resolve
 * the root first, so a link and its target share one cache. A cache folder that cannot be
 * determined is handed on to OpenVolumeIndex as an error.
 */
#include "app/index_pipeline.h"

#include "app/file_index_part.h"
#include "common/log.h"
#include "common/path_text.h"
#include "common/random.h"
#include "indexer/volume_index.h"
#include "platform/fs.h"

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
  // The first 16 hex digits of the resolved path's hash name the folder, which keeps the name
  // short whatever the path's length.
  return platform::CreatePrivateDir(*dir / "roots" / HexEncode(Sha256(PathToUtf8(root))).substr(0, 16));
}

std::unique_ptr<SearchIndex> NewProductIndex(const fs::path& volumeRoot, platform::Env& env) {
  const fs::path root = resolvedRoot(volumeRoot);
  return std::make_unique<FileIndexPart>(
      indexer::OpenVolumeIndex(root, indexer::PathStyle::HostFolder(PathToUtf8(root)), indexCacheDirFor(root), env));
}

}  // namespace quorvane::app
