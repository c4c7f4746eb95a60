/*
 * Turns file paths into PNG data URLs through two caches. GetIconData looks up the path and on a
 * miss calls ExtractIconData, which asks the source for an icon handle and looks up that handle's
 * key and size before drawing. Neither lock is held while the source works, so its functions may
 * run on several threads at once, and two threads that miss together can both draw, the later one
 * overwriting the entry. Failures and empty images enter neither cache.
 */
#include "iconcache/iconcache.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "common/log.h"
#include "common/random.h"

namespace quorvane::iconcache {
namespace {

constexpr std::string_view kDataURLPrefix = "data:image/png;base64,";

// Types the page has its own artwork for.
constexpr std::array<std::string_view, 12> kNoNativeIcon = {".pdf",  ".doc", ".docx", ".ppt", ".pptx", ".xls",
                                                            ".xlsx", ".zip", ".rar",  ".7z",  ".tar",  ".gz"};

// Bytes outside A-Z pass unchanged, so UTF-8 sequences stay intact, but accented letters that
// differ in case remain different.
std::string lowerASCII(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

std::string cacheKey(const std::string& path, bool isDir) {
  // A lowered path has no ASCII capitals, so none can equal the marker.
  std::string key = path.empty() ? "__EMPTY__" : lowerASCII(path);
  if (isDir) key += "|dir";
  return key;
}

}  // namespace

bool ShouldUseNativeIcon(std::string_view path, bool isDir) {
  if (isDir) return false;
  // Both separators count on every platform: in C:\a.zip\inner the name is "inner", which has no
  // dot, so the answer is true.
  size_t nameStart = path.find_last_of("/\\");
  std::string_view name = nameStart == std::string_view::npos ? path : path.substr(nameStart + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return true;
  std::string ext = lowerASCII(name.substr(dot));
  return std::ranges::find(kNoNativeIcon, ext) == kNoNativeIcon.end();
}

std::string IconCache::GetIconData(const std::string& path, bool isDir) {
  std::string key = cacheKey(path, isDir);
  {
    std::shared_lock lock(iconCacheMux);
    if (auto it = iconCache.find(key); it != iconCache.end()) return it->second;
  }
  auto data = ExtractIconData(path, isDir, kIconSize);
  if (!data) {
    log::Printf("icon extract failed for {}: {}", path, data.error());
    return "";
  }
  if (!data->empty()) {
    std::unique_lock lock(iconCacheMux);
    iconCache[key] = *data;
  }
  return *data;
}

void IconCache::FillIcons(std::vector<indexer::FileInfo>& records, size_t limit) {
  for (size_t i = 0; i < records.size() && i < limit; ++i) {
    indexer::FileInfo& record = records[i];
    record.IconData = ShouldUseNativeIcon(record.Path, record.IsDir) ? GetIconData(record.Path, false) : "";
  }
}

Expected<std::string> IconCache::ExtractIconData(const std::string& path, bool isDir, int size) {
  // Done before the key is built, so sizes 0 and 48 share one entry.
  if (size <= 0) size = kIconSize;
  auto handle = source_.obtain(path, isDir, size);
  if (!handle) return Fail(handle.error());
  std::string drawnKey = handle->key + "|" + std::to_string(size);
  {
    std::shared_lock lock(drawnMux);
    if (auto it = drawn.find(drawnKey); it != drawn.end()) return it->second;
  }
  auto png = source_.render(*handle, size);
  if (!png) return Fail(png.error());
  if (png->empty()) return std::string();
  std::string data = std::string(kDataURLPrefix) + Base64Encode(*png);
  std::unique_lock lock(drawnMux);
  drawn[drawnKey] = data;
  return data;
}

}  // namespace quorvane::iconcache
