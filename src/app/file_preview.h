#pragma once
// File previews for the preview panel: the start of a text file, an inline image, a
// PDF's first page, or a note saying why nothing is shown. Executables and other
// dangerous types are never opened. PDF text is extracted by a helper program in a
// child process with CPU, memory and wall-clock limits, so a hostile PDF costs a
// failed preview, never the launcher. Previews are cached per file (however its
// path is spelt) while the file's size and modification time stay the same, within
// a byte budget.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"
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
// The status of `path`, links followed; fails with "stat <path>: <system text>".
Expected<FileStatus> statFile(const std::string& path);

// The text of a snippet and whether it is only the start of the content.
struct TextSnippet {
  std::string text;
  bool truncated = false;
};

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

// How the PDF text helper is run.
struct PdfTextOptions {
  std::filesystem::path helper;  // the quorvane-pdf-text program
  unsigned cpuSeconds = 3;
  std::uint64_t memoryBytes = std::uint64_t{768} << 20;
  std::chrono::milliseconds wallClock{8000};

  // The helper beside the running program, with the default limits; no helper where
  // the system has no PDF text backend (Windows), so that previews say PDF text is
  // unavailable.
  static PdfTextOptions Default();
};

// The trimmed text of the first page, cut to `limit` characters (code points) and
// trimmed again; truncated when the page had more. Fails with "pdf has no pages",
// "pdf page unavailable", "pdf page empty", or a text naming why the helper
// produced nothing (unreadable file, a limit it was stopped by).
Expected<TextSnippet> extractPDFSnippet(const std::string& path, size_t limit, const PdfTextOptions& options);

// The content-based MIME type of a file from its first bytes, lower case;
// parameters (the character set) only for text types. One detector serves every
// thread. The system's detector: libmagic on Linux, the content sniffer of
// app/mime_sniff.h on Windows.
class MimeDetector {
 public:
  MimeDetector() = default;
  ~MimeDetector();
  MimeDetector(const MimeDetector&) = delete;
  MimeDetector& operator=(const MimeDetector&) = delete;

  Expected<std::string> Detect(const std::string& path);

 private:
  // The raw answer of the system's detector for the first bytes of `path`.
  Expected<std::string> detectLocked(std::string_view head, const std::string& path);

  std::mutex mu_;
  void* cookie_ = nullptr;  // guarded by mu_; the libmagic handle, loaded on first use (Linux)
};

inline constexpr size_t kPreviewCacheBudgetBytes = size_t{32} << 20;
// A larger preview (an inlined image) is served but not kept: a few of them would
// fill the budget, and reading the file again costs little next to showing it.
inline constexpr size_t kPreviewCacheMaxEntryBytes = size_t{1} << 20;

// Previews by file identity, valid while the file's size and modification time
// match; least recently used first out when the stored previews exceed the budget.
// Safe from any thread.
class PreviewCache {
 public:
  explicit PreviewCache(size_t budgetBytes = kPreviewCacheBudgetBytes,
                        size_t maxEntryBytes = kPreviewCacheMaxEntryBytes);

  // A hit also makes the entry the most recently used.
  std::optional<FilePreview> Lookup(const std::string& identity, const FileStatus& status);
  // Replaces the entry of `identity`; a preview costing more than the entry limit
  // is not stored (and drops an older entry of that identity).
  void Store(const std::string& identity, const FileStatus& status, FilePreview preview);

  struct Stats {
    size_t entries = 0;
    size_t bytes = 0;
  };
  Stats Usage() const;

  // What an entry is charged: its texts and a fixed overhead.
  static size_t Cost(const std::string& identity, const FilePreview& preview);

 private:
  struct Entry {
    std::string identity;
    FilePreview preview;
    std::int64_t size = 0;
    std::filesystem::file_time_type modified{};
    size_t cost = 0;
  };
  using Lru = std::list<Entry>;  // most recently used first

  void eraseLocked(Lru::iterator it);

  const size_t budget_;
  const size_t maxEntry_;
  mutable std::mutex mu_;
  Lru lru_;                                                 // guarded by mu_
  std::unordered_map<std::string_view, Lru::iterator> by_;  // guarded by mu_; keys view Entry::identity
  size_t bytes_ = 0;                                        // guarded by mu_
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
