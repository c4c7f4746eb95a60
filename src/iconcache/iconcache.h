#pragma once
// Native file icons for search results, as PNG data URLs, cached for the life of the
// application.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/thread_annotations.h"
#include "indexer/types.h"
#include "platform/icon_theme.h"

namespace quorvane::iconcache {

// Edge length in pixels of the icons the page shows.
inline constexpr int kIconSize = 48;
// A search fills icons for at most this many records.
inline constexpr size_t kMaxIconsPerSearch = 100;

// False for folders and for document and archive types (.pdf .doc .docx .ppt .pptx
// .xls .xlsx .zip .rar .7z .tar .gz, any letter case), which the page draws with its
// own artwork; true for everything else, names without an extension included.
bool ShouldUseNativeIcon(std::string_view path, bool isDir);

// Where icons come from: the desktop's icon theme (tests substitute their own).
struct IconSource {
  std::function<Expected<platform::IconHandle>(const std::filesystem::path&, bool isDir, int size)> obtain =
      platform::ObtainIconHandle;
  std::function<Expected<std::string>(const platform::IconHandle&, int size)> render = platform::RenderIconPNG;
};

// The cache of icons by path. Thread-safe: several searches may fill icons at once.
class IconCache {
 public:
  explicit IconCache(IconSource source = {}) : source_(std::move(source)) {}

  // The icon of `path` as "data:image/png;base64,...", or "" when it cannot be had
  // (the failure is logged and the next call tries again). Paths that differ only
  // in letter case share one entry.
  std::string GetIconData(const std::string& path, bool isDir);

  // Sets IconData of the first `limit` records: the native icon (asked for as a
  // file) where ShouldUseNativeIcon allows one, else empty. Later records keep theirs.
  void FillIcons(std::vector<indexer::FileInfo>& records, size_t limit = kMaxIconsPerSearch);

  // The icon of `path` drawn at `size` pixels (≤ 0 means 48), without the path
  // cache; "" when the desktop drew an empty image. Many paths share an icon (every
  // text file shows the same one): each distinct icon is drawn once and reused.
  Expected<std::string> ExtractIconData(const std::string& path, bool isDir, int size);

 private:
  const IconSource source_;

  SharedMutex iconCacheMux;
  // cache key (lower-case path, "|dir" for folder icons) → data URL; only non-empty
  // data URLs, never cleared. Guarded by iconCacheMux.
  std::unordered_map<std::string, std::string> iconCache;

  SharedMutex drawnMux;
  // icon key and size → data URL. Guarded by drawnMux.
  std::unordered_map<std::string, std::string> drawn;
};

}  // namespace quorvane::iconcache
