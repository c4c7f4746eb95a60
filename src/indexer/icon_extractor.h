#pragma once
// Icon categories: the key the page draws a glyph for, stored in FileInfo::IconPath.

#include <string>
#include <string_view>

namespace quorvane::indexer {

// "folder" for a directory; otherwise the category of the name's lower-cased
// extension ("executable", "pdf", "doc", "excel", "powerpoint", "image", "audio",
// "video", "archive", "code", "web", "data", "markdown"), or "file".
std::string GetFileExtensionIcon(std::string_view name, bool isDir);

}  // namespace quorvane::indexer
