#pragma once
// What a file preview is made of: the answer, the file status it depends on, and the
// limits every part of the preview keeps to.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/json.h"

namespace quorvane::app {

inline constexpr std::int64_t kPreviewMaxFileBytes = 26214400;   // 25 MiB: larger files are not opened
inline constexpr std::int64_t kPreviewMaxImageBytes = 12582912;  // 12 MiB: larger images are not inlined
inline constexpr size_t kPreviewTextLimit = 49152;               // bytes of a text file shown
inline constexpr size_t kPreviewPdfLimit = 4000;                 // characters of a PDF page shown

// The answer of GetFilePreview. JSON keys "path", "name", "type", "mime", "size",
// "modTime" always; "text", "truncated", "dataUrl", "width", "height", "note" only
// when set.
struct FilePreview {
  std::string Path;  // as asked, trimmed
  std::string Name;
  std::string Type;  // directory, oversized, blocked, text, binary, image, oversized-image, pdf, unsupported
  std::string Mime;  // lower case, parameters kept ("text/plain; charset=us-ascii")
  std::int64_t Size = 0;
  std::int64_t ModTime = 0;  // Unix seconds
  std::string Text;
  bool Truncated = false;
  std::string DataURL;
  int Width = 0;
  int Height = 0;
  std::string Note;
};
void to_json(OrderedJson& j, const FilePreview& p);

// What a preview depends on: the kind of entry, its size and modification time.
struct FileStatus {
  bool directory = false;
  bool regular = false;
  std::int64_t size = 0;
  std::filesystem::file_time_type modified{};  // full precision, for the cache
  std::int64_t modTime = 0;                    // Unix seconds, for the answer
};

// The text of a snippet and whether it is only the start of the content.
struct TextSnippet {
  std::string text;
  bool truncated = false;
};

}  // namespace quorvane::app
