#pragma once
// File previews for the preview panel: the start of a text file, an inline image, a
// PDF's first page, or a note saying why nothing is shown. Executables and other
// dangerous types are never opened. PDF text is extracted by a helper program in a
// child process with CPU, memory and wall-clock limits, so a hostile PDF costs a
// failed preview, never the launcher. Previews are cached per file (however its
// path is spelt) while the file's size and modification time stay the same, within
// a byte budget.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/preview_cache.h"
#include "app/preview_pdf.h"
#include "app/preview_types.h"
#include "common/error.h"

namespace quorvane::app {

// The status of `path`, links followed; fails with "stat <path>: <system text>".
Expected<FileStatus> statFile(const std::string& path);

// The start of a file that looks like text.
inline const Error ErrBinaryData = Error::Sentinel("binary data detected");

// Reads up to limit + 1 bytes once. A NUL byte, or more than a third of the bytes
// being control characters (1-8, 14-31), fails with ErrBinaryData. Invalid UTF-8 is
// dropped; the text is cut to at most `limit` bytes (at a character boundary) and
// is truncated when more was read or it is shorter than the file.
Expected<TextSnippet> readTextSnippet(const std::string& path, const FileStatus& status, size_t limit);

// Width and height from a PNG, GIF, JPEG, BMP or WebP header; nullopt for anything
// else, or when the header does not state them.
struct ImageSize {
  int width = 0;
  int height = 0;
};
std::optional<ImageSize> readImageSize(std::string_view bytes);

// The content-based MIME type of a file from its first bytes, lower case;
// parameters (the character set) only for text types. Asks the system's detector
// (platform/mime_type.h); one serves every thread.
class MimeDetector {
 public:
  Expected<std::string> Detect(const std::string& path);
};

// GetFilePreview with its cache and detector; one per application.
class FilePreviewer {
 public:
  explicit FilePreviewer(PdfTextOptions pdf = PdfTextOptions::Default());

  // Trims the path ("path is required" when empty); a status error is returned as
  // it is. Folders and files above 25 MiB are answered from their status alone and
  // never cached; anything else comes from the cache or is built and cached, keyed
  // by the file's canonical path (a file that has none is not cached).
  Expected<FilePreview> GetFilePreview(std::string_view path);

  PreviewCache::Stats CacheUsage() const { return cache_.Usage(); }

  // The preview of an entry that is not a folder, by MIME type and extension:
  // blocked, text or binary, image or oversized-image, pdf, else unsupported.
  Expected<FilePreview> buildFilePreview(const std::string& path, const FileStatus& status);

 private:
  PdfTextOptions pdf_;
  MimeDetector mime_;
  PreviewCache cache_;
};

}  // namespace quorvane::app
