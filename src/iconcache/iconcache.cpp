/*
 * Turns paths into PNG data URLs through two caches: one leads from a path to the key of its drawn
 * icon, the other from that key to the image. GetIconData tries both and falls back to extract,
 * which asks the source for a handle and renders only if that icon is not cached. The lock covers
 * cache access alone, never a call to the source.
 */
#include "iconcache/iconcache.h"

#include <algorithm>
#include <array>

#include "common/log.h"
#include "common/random.h"

namespace quorvane::iconcache {
namespace {

constexpr std::string_view kDataURLPrefix = "data:image/png;base64,";

// Types the page has its own artwork for.
constexpr std::array<std::string_view, 12> kNoNativeIcon = {".pdf",  ".doc", ".docx", ".ppt", ".pptx", ".xls",
                                                            ".xlsx", ".zip", ".rar",  ".7z",  ".tar",  ".gz"};

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// "/Docs/A.TXT" becomes "/docs/a.txt"; the suffix keeps a folder's entry apart from a file's under
// the same path.
std::string cacheKey(const std::string& path, bool isDir) {
  std::string key = path.empty() ? "__EMPTY__" : lowerASCII(path);
  if (isDir) key += "|dir";
  return key;
}

}  // namespace

bool ShouldUseNativeIcon(std::string_view path, bool isDir) {
  if (isDir) return false;
  // Cutting at the last separator keeps a folder's dot from counting: "/a.zip/readme" has no
  // extension, while "x.tar.GZ" yields ".gz".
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
    MutexLock lock(mu_);
    if (const std::string* drawnKey = paths_.Find(key)) {
      // The caches evict separately, so a known path may have lost its icon. The data is copied
      // under the lock, since a later Put may free the entry.
      if (const std::string* data = icons_.Find(*drawnKey)) return *data;
    }
  }
  auto drawn = extract(path, isDir, kIconSize);
  if (!drawn) {
    log::Printf("icon extract failed for {}: {}", path, drawn.error());
    return "";
  }
  if (!drawn->data.empty()) {
    MutexLock lock(mu_);
    // Taken before the call, because the key is moved from within the same argument list.
    const std::size_t keyBytes = drawn->key.size();
    paths_.Put(std::move(key), std::move(drawn->key), keyBytes);
  }
  return std::move(drawn->data);
}

void IconCache::FillIcons(std::vector<indexer::FileInfo>& records, size_t limit) {
  for (size_t i = 0; i < records.size() && i < limit; ++i) {
    indexer::FileInfo& record = records[i];
    record.IconData = ShouldUseNativeIcon(record.Path, record.IsDir) ? GetIconData(record.Path, false) : "";
  }
}

Expected<std::string> IconCache::ExtractIconData(const std::string& path, bool isDir, int size) {
  auto drawn = extract(path, isDir, size);
  if (!drawn) return Fail(drawn.error());
  return std::move(drawn->data);
}

Expected<IconCache::Drawn> IconCache::extract(const std::string& path, bool isDir, int size) {
  if (size <= 0) size = kIconSize;
  auto handle = source_.obtain(path, isDir, size);
  if (!handle) return Fail(handle.error());
  // The size is part of the key, so one icon drawn at 48 and at 32 pixels gets two entries.
  Drawn drawn{.key = handle->key + "|" + std::to_string(size), .data = {}};
  {
    MutexLock lock(mu_);
    if (const std::string* data = icons_.Find(drawn.key)) {
      drawn.data = *data;
      return drawn;
    }
  }
  // Drawn without the lock: two searches may draw the same icon, and the later wins.
  auto png = source_.render(*handle, size);
  if (!png) return Fail(png.error());
  // An empty image is not cached, so the next request renders again.
  if (png->empty()) return drawn;
  drawn.data = std::string(kDataURLPrefix) + Base64Encode(*png);
  MutexLock lock(mu_);
  icons_.Put(drawn.key, drawn.data, drawn.data.size());
  return drawn;
}

}  // namespace quorvane::iconcache
