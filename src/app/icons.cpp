/*
 * Answers icon lookups from an in-memory map and calls the extractor only on a miss. A lookup
 * reads under a shared lock and stores a non-empty result under an exclusive one. getIconData does
 * not consult shouldUseNativeIcon, so a caller must ask that first.
 */
#include "app/icons.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "common/log.h"

namespace quorvane::app {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::string cacheKey(std::string_view path, bool isDir) {
  std::string key = path.empty() ? std::string("__EMPTY__") : lower(path);
  if (isDir) key += "|dir";
  return key;
}

}  // namespace

bool shouldUseNativeIcon(std::string_view path, bool isDir) {
  static constexpr std::array<std::string_view, 12> kGlyphOnly = {".pdf",  ".doc", ".docx", ".ppt", ".pptx", ".xls",
                                                                  ".xlsx", ".zip", ".rar",  ".7z",  ".tar",  ".gz"};
  if (isDir) return false;
  // Searching for separators too keeps a dot in a folder name from counting: "a.zip/readme" stops
  // at the slash and has no extension, while "x.tar.gz" yields ".gz".
  size_t dot = path.find_last_of(".\\/");
  if (dot == std::string_view::npos || path[dot] != '.') return true;
  std::string ext = lower(path.substr(dot));
  return std::find(kGlyphOnly.begin(), kGlyphOnly.end(), ext) == kGlyphOnly.end();
}

std::string IconCache::getIconData(std::string_view path, bool isDir) {
  if (!extract_) return {};
  std::string key = cacheKey(path, isDir);
  {
    std::shared_lock lock(iconCacheMux_);
    if (auto it = iconCache_.find(key); it != iconCache_.end()) return it->second;
  }
  // No lock is held here, so a slow extraction does not block other lookups; two threads missing
  // the same key may both extract.
  auto data = extract_(std::string(path), isDir, 48);
  if (!data) {
    log::Printf("icon extract failed for {}: {}", path, data.error());
    return {};
  }
  if (!data->empty()) {
    std::unique_lock lock(iconCacheMux_);
    iconCache_[key] = *data;
  }
  return *data;
}

}  // namespace quorvane::app
