#pragma once
// Native file icons for search results, as PNG data URLs. Each drawn icon is kept
// once, however many paths show it, and both what each path shows and the drawn
// icons are held within a budget of bytes, the least recently used going first.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/thread_annotations.h"
#include "iconcache/byte_lru.h"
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

// The bytes the cache may hold. A path entry costs its key and its icon's key (some
// 200 bytes), a drawn icon its data URL (a few kilobytes at 48 pixels).
struct CacheBudget {
  std::size_t paths = std::size_t{4} << 20;  // some 20,000 paths
  std::size_t icons = std::size_t{4} << 20;  // some 1,000 distinct icons
};

// The cache of icons by path. Thread-safe: several searches may fill icons at once.
class IconCache {
 public:
  explicit IconCache(IconSource source = {}, CacheBudget budget = {})
      : source_(std::move(source)), paths_(budget.paths), icons_(budget.icons) {}

  // The icon of `path` as "data:image/png;base64,...", or "" when it cannot be had
  // (the failure is logged and the next call tries again). Paths that differ only
  // in letter case share one entry. A path the cache has let go of, or whose icon it
  // has let go of, is simply asked for again.
  std::string GetIconData(const std::string& path, bool isDir);

  // Sets IconData of the first `limit` records: the native icon (asked for as a
  // file) where ShouldUseNativeIcon allows one, else empty. Later records keep theirs.
  void FillIcons(std::vector<indexer::FileInfo>& records, size_t limit = kMaxIconsPerSearch);

  // The icon of `path` drawn at `size` pixels (≤ 0 means 48), without the path
  // cache; "" when the desktop drew an empty image. Many paths share an icon (every
  // text file shows the same one): each distinct icon is drawn once and reused.
  Expected<std::string> ExtractIconData(const std::string& path, bool isDir, int size);

 private:
  struct Drawn {
    std::string key;  // the icon's key and size
    std::string data;
  };
  Expected<Drawn> extract(const std::string& path, bool isDir, int size);

  const IconSource source_;

  Mutex mu_;
  // cache key (lower-case path, "|dir" for folder icons) → drawn icon key; only
  // paths that had a non-empty icon.
  ByteLru<std::string> paths_ QV_GUARDED_BY(mu_);
  // drawn icon key → data URL.
  ByteLru<std::string> icons_ QV_GUARDED_BY(mu_);
};

}  // namespace quorvane::iconcache
