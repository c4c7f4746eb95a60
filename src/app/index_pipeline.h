#pragma once
// The product's file index: the indexer's index of the volume at the volume root
// (QUORVANE_VOLUME_ROOT, "/" by default) in the host path style, with its cache
// database in the index cache folder.

#include <filesystem>
#include <memory>

#include "app/parts.h"
#include "platform/env.h"

namespace quorvane::app {

// Its path cache file is written through `env`, which outlives the index.
std::unique_ptr<SearchIndex> NewProductIndex(const std::filesystem::path& volumeRoot,
                                             platform::Env& env = platform::SystemEnv());

// The folder of the cache database of an index over `volumeRoot`: the index cache
// folder itself for "/", else a folder of its own per root, so that an index
// narrowed to one folder never loads the cache of another.
Expected<std::filesystem::path> indexCacheDirFor(const std::filesystem::path& volumeRoot);

}  // namespace quorvane::app
