#pragma once
// File icons of search results: the desktop's own icon of a file as a PNG data URL,
// cached per path for the life of the application. Documents and archives get none
// (the page draws its own glyph for them from IconPath), nor do folders.

#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"

namespace quorvane::app {

// Whether a result shows its own desktop icon: not for folders and not for the
// extensions .pdf .doc .docx .ppt .pptx .xls .xlsx .zip .rar .7z .tar .gz (any case).
bool shouldUseNativeIcon(std::string_view path, bool isDir);

class IconCache {
 public:
  // Renders the icon of a path at size × size pixels as a data URL.
  using Extractor = std::function<Expected<std::string>(const std::string& path, bool isDir, int size)>;

  // Without an extractor every lookup answers empty.
  explicit IconCache(Extractor extract = {}) : extract_(std::move(extract)) {}

  // The cached data URL, else a new extraction at 48 px (cached when non-empty);
  // a failed extraction is logged as "icon extract failed for <path>: <error>",
  // answers empty and is tried again next time. Paths differing only in letter case
  // share an entry.
  std::string getIconData(std::string_view path, bool isDir);

 private:
  Extractor extract_;
  mutable std::shared_mutex iconCacheMux_;
  std::unordered_map<std::string, std::string> iconCache_;  // guarded by iconCacheMux_
};

}  // namespace quorvane::app
