/*
 * Builds the preview of one path: a text snippet, an image as a data URL, text from a PDF, or just
 * a type with a note. GetFilePreview answers folders, oversized files and special files from their
 * status alone, then tries the cache, and only then lets buildFilePreview open the file and choose
 * by detected MIME type and extension. The FileStatus taken at the start is used throughout, for
 * the size limits, the cache and the truncation flag.
 */
#include "app/file_preview.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "common/image_header.h"
#include "common/path_text.h"
#include "common/random.h"
#include "common/utf8.h"
#include "indexer/path_style.h"
#include "platform/helper_process.h"
#include "platform/mime_type.h"

namespace quorvane::app {
namespace {
namespace fs = std::filesystem;

// Entries are lower case with the dot, the form extensionOf returns. The array size must equal the
// number of entries: a spare slot would be an empty string and match files without an extension.
constexpr std::array<std::string_view, 13> kBlockedExtensions = {".exe", ".dll", ".sys", ".bat", ".cmd", ".msi", ".msp",
                                                                 ".com", ".scr", ".ps1", ".vbs", ".lnk", ".reg"};
// The last two are how libmagic names Linux programs and libraries.
constexpr std::array<std::string_view, 6> kBlockedMimes = {"application/x-dosexec",        "application/x-msdownload",
                                                           "application/x-ms-installer",   "application/x-executable",
                                                           "application/x-pie-executable", "application/x-sharedlib"};
// Types shown as text although they don't begin with "text/"; they are compared without
// parameters.
constexpr std::array<std::string_view, 6> kTextMimes = {"application/sql",    "application/xml",
                                                        "application/json",   "application/x-sh",
                                                        "application/x-yaml", "application/javascript"};
// These extensions lead to the text branch whatever MIME type was detected; readTextSnippet still
// turns away binary content.
constexpr std::array<std::string_view, 28> kTextExtensions = {
    ".c",   ".h",   ".js",  ".md",  ".cs",  ".go",  ".rb",  ".rs",  ".ts",  ".py",  ".php",  ".sql",  ".srt",  ".tsv",
    ".tsx", ".txt", ".yml", ".cpp", ".csv", ".env", ".log", ".lua", ".ini", ".jsx", ".java", ".json", ".toml", ".yaml"};

// How much of a file the MIME detector sees.
constexpr size_t kSniffBytes = 65536;

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Changes ASCII letters only, so it doesn't depend on the locale and leaves the bytes of
// multi-byte UTF-8 characters alone.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The text from the last "." after the last "/" or "\", lower-cased.
std::string extensionOf(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  size_t dot = path.find_last_of('.');
  // A dot in a folder's name doesn't count: in "/a.b/readme" the dot is at 2 and the separator at
  // 4, giving "". A dot file is all extension: "/srv/.env" gives ".env".
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return "";
  return lower(path.substr(dot));
}

std::string baseName(std::string_view path) {
  const indexer::PathStyle& style = indexer::PathStyle::Host();
  while (path.size() > 1 && style.IsSeparator(path.back())) path.remove_suffix(1);
  size_t sep = path.find_last_of(style.Separators());
  // A lone separator is its own name; without the size test the root folder would get an empty
  // one.
  if (sep == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(sep + 1));
}

// The media type without parameters: "text/plain; charset=x" gives "text/plain".
std::string_view mediaType(std::string_view mime) { return TrimASCIISpace(mime.substr(0, mime.find(';'))); }

// The longest prefix of valid UTF-8 `s` of at most `limit` bytes that ends on a
// character boundary.
size_t boundaryAtOrBefore(std::string_view s, size_t limit) {
  // Also keeps s[limit] below in range. For "a" followed by a two-byte character and limit 2, s[2]
  // is a continuation byte, so the limit drops to 1 and the half character is left out.
  if (limit >= s.size()) return s.size();
  while (limit > 0 && (static_cast<unsigned char>(s[limit]) & 0xC0) == 0x80) --limit;
  return limit;
}

std::int64_t unixSeconds(fs::file_time_type t) {
  // The epoch of the file clock depends on the implementation, so the time is converted to the
  // system clock before its seconds are counted.
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

// A whole file of at most `limit` bytes.
Expected<std::string> readWhole(const std::string& path, size_t limit) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) return Fail("open " + path + ": cannot be read");
  std::string data(limit, '\0');
  in.read(data.data(), static_cast<std::streamsize>(limit));
  // Only bad() means failure: a file shorter than `limit` also sets the fail and eof bits, and
  // gcount then gives the real length. A longer file yields its first `limit` bytes without an
  // error, which Detect and readTextSnippet rely on.
  if (in.bad()) return Fail("read " + path + ": read error");
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

FilePreview basePreview(const std::string& path, const FileStatus& status) {
  FilePreview p;
  p.Path = path;
  p.Name = baseName(path);
  p.Size = status.size;
  p.ModTime = status.modTime;
  return p;
}

}  // namespace

// Optional keys are left out when empty or zero, so an empty text file arrives with type "text"
// and no "text" key.
void to_json(OrderedJson& j, const FilePreview& p) {
  j = OrderedJson{{"path", p.Path}, {"name", p.Name}, {"type", p.Type},
                  {"mime", p.Mime}, {"size", p.Size}, {"modTime", p.ModTime}};
  if (!p.Text.empty()) j["text"] = p.Text;
  if (p.Truncated) j["truncated"] = true;
  if (!p.DataURL.empty()) j["dataUrl"] = p.DataURL;
  if (p.Width != 0) j["width"] = p.Width;
  if (p.Height != 0) j["height"] = p.Height;
  if (!p.Note.empty()) j["note"] = p.Note;
}

Expected<FileStatus> statFile(const std::string& path) {
  const fs::path file = PathFromUtf8(path);
  std::error_code ec;
  fs::file_status st = fs::status(file, ec);
  if (ec) return Fail("stat " + path + ": " + ec.message());
  FileStatus out;
  out.directory = fs::is_directory(st);
  out.regular = fs::is_regular_file(st);
  // Only a regular file is asked for its size; a folder or device keeps the default of FileStatus.
  if (out.regular) {
    out.size = static_cast<std::int64_t>(fs::file_size(file, ec));
    if (ec) return Fail("stat " + path + ": " + ec.message());
  }
  out.modified = fs::last_write_time(file, ec);
  if (ec) return Fail("stat " + path + ": " + ec.message());
  out.modTime = unixSeconds(out.modified);
  return out;
}

Expected<TextSnippet> readTextSnippet(const std::string& path, const FileStatus& status, size_t limit) {
  // The extra byte shows whether there is more: with limit 4, a file of 6 bytes gives 5, so the
  // text is cut to 4 and marked truncated.
  auto data = readWhole(path, limit + 1);
  if (!data) return std::unexpected(data.error());
  size_t control = 0;
  for (char ch : *data) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0) return Fail(ErrBinaryData);
    // Tab, line feed, vertical tab, form feed and carriage return (9 to 13) are ordinary in text
    // and not counted.
    if ((c >= 1 && c <= 8) || (c >= 14 && c <= 31)) ++control;
  }
  // Binary when more than a third are control characters: of 10 bytes, 3 pass (9 > 10 is false)
  // and 4 do not (12 > 10). An empty file passes as empty text.
  if (control * 3 > data->size()) return Fail(ErrBinaryData);
  TextSnippet out;
  // Cleaning comes before the cut, because boundaryAtOrBefore expects valid UTF-8. The cleaned
  // text may already be shorter than `limit` and is then kept whole.
  out.text = DropInvalidUTF8(*data);
  if (data->size() > limit) {
    out.text.resize(boundaryAtOrBefore(out.text, limit));
    out.truncated = true;
  } else {
    // Bytes dropped as invalid count as well: a file of 10 bytes with one invalid byte leaves 9
    // and is marked truncated.
    out.truncated = static_cast<std::int64_t>(out.text.size()) < status.size;
  }
  return out;
}

std::optional<ImageSize> readImageSize(std::string_view bytes) {
  std::optional<ImageHeader> header = ReadImageHeader(bytes);
  // A width of 0 counts as unknown; the image is then shown without dimensions.
  if (!header || header->width == 0) return std::nullopt;
  return ImageSize{header->width, header->height};
}

Expected<std::string> MimeDetector::Detect(const std::string& path) {
  auto head = readWhole(path, kSniffBytes);
  if (!head) return std::unexpected(head.error());
  // A character cut in half at the end of the sample is no sign of binary content.
  if (head->size() == kSniffBytes) {
    size_t keep = head->size();
    // Looks back for the lead byte of the last character. For a sample ending in E2 82, back = 1
    // is a continuation byte and back = 2 the lead, so both go. Three steps are enough, as a cut
    // character has at most three bytes left. A complete two- or three-byte character at the end
    // is dropped too, which costs the detector nothing that matters.
    for (size_t back = 1; back <= 3 && back <= head->size(); ++back) {
      auto c = static_cast<unsigned char>((*head)[head->size() - back]);
      if ((c & 0xC0) == 0x80) continue;
      if (c >= 0xC0) keep = head->size() - back;
      break;
    }
    head->resize(keep);
  }
  Expected<std::string> found = platform::DetectMimeType(*head, path);
  if (!found) return found;
  // A character set only means something for text.
  std::string mime = lower(*found);
  // "text/plain; charset=utf-8" stays as it is, while "image/png; charset=binary" becomes
  // "image/png".
  if (!mediaType(mime).starts_with("text/") || mime.ends_with("; charset=binary")) {
    mime = std::string(mediaType(mime));
  }
  return mime;
}

FilePreviewer::FilePreviewer(PdfTextOptions pdf) : pdf_(std::move(pdf)) {}

Expected<FilePreview> FilePreviewer::GetFilePreview(std::string_view rawPath) {
  std::string path(TrimASCIISpace(rawPath));
  if (path.empty()) return Fail("path is required");
  auto status = statFile(path);
  if (!status) return std::unexpected(status.error());
  FilePreview p = basePreview(path, *status);
  if (status->directory) {
    p.Type = "directory";
    p.Note = "Folder preview";
    return p;
  }
  if (status->size > kPreviewMaxFileBytes) {
    p.Type = "oversized";
    p.Note = "File is too large for preview";
    return p;
  }
  if (!status->regular) {
    // A pipe or device would block or never end; there is nothing to show anyway.
    p.Type = "unsupported";
    p.Note = "Preview not available";
    return p;
  }
  // One entry per file, however the path is spelt; the answer names it as asked.
  std::error_code ec;
  const std::string identity = PathToUtf8(fs::canonical(PathFromUtf8(path), ec));
  // Without a canonical path there is no key for the cache, so the preview is built and not
  // stored.
  if (ec) return buildFilePreview(path, *status);
  if (auto cached = cache_.Lookup(identity, *status)) {
    // The entry may have been stored under another spelling or a link, so path and name come from
    // this request.
    cached->Path = std::move(p.Path);
    cached->Name = std::move(p.Name);
    return *cached;
  }
  auto built = buildFilePreview(path, *status);
  // Failures are not stored; the next request tries again.
  if (built) cache_.Store(identity, *status, *built);
  return built;
}

Expected<FilePreview> FilePreviewer::buildFilePreview(const std::string& path, const FileStatus& status) {
  auto mime = mime_.Detect(path);
  if (!mime) return std::unexpected(mime.error());
  const std::string ext = extensionOf(path);
  const std::string_view type = mediaType(*mime);
  FilePreview p = basePreview(path, status);
  p.Type = "unsupported";
  p.Mime = *mime;

  // Must come before the text branch, since scripts such as .bat or .ps1 hold plain text and would
  // be shown there. Either the extension or the MIME type is enough to block.
  bool blocked = contains(kBlockedExtensions, ext) ||
                 std::any_of(kBlockedMimes.begin(), kBlockedMimes.end(),
                             [&](std::string_view m) { return std::string_view(*mime).starts_with(m); });
  if (blocked) {
    p.Type = "blocked";
    p.Note = "Preview disabled for this file type";
    return p;
  }

  if (type.starts_with("text/") || contains(kTextMimes, type) || contains(kTextExtensions, ext)) {
    auto snippet = readTextSnippet(path, status, kPreviewTextLimit);
    // Binary content behind a text type or extension is an answer for the page, not an error;
    // other read failures are passed on.
    if (!snippet && snippet.error().Is(ErrBinaryData)) {
      p.Type = "binary";
      p.Note = "Binary content";
      return p;
    }
    if (!snippet) return std::unexpected(snippet.error());
    p.Type = "text";
    p.Text = std::move(snippet->text);
    p.Truncated = snippet->truncated;
    return p;
  }

  if (type.starts_with("image/")) {
    // Tested before reading, as the read below stops at this limit and would deliver a larger
    // image cut short.
    if (status.size > kPreviewMaxImageBytes) {
      p.Type = "oversized-image";
      p.Note = "Image is too large for inline preview";
      return p;
    }
    auto data = readWhole(path, static_cast<size_t>(kPreviewMaxImageBytes));
    if (!data) return std::unexpected(data.error());
    if (auto size = readImageSize(*data)) {
      p.Width = size->width;
      p.Height = size->height;
    }
    // The data URL takes the bare media type: parameters would break its syntax.
    p.DataURL = fmt::format("data:{};base64,{}", type, Base64Encode(*data));
    p.Type = "image";
    return p;
  }

  if (type == "application/pdf" || ext == ".pdf") {
    p.Type = "pdf";
    // A PDF whose text can't be extracted still gets a preview, of type "pdf" with a note in place
    // of the text.
    if (auto snippet = extractPDFSnippet(path, kPreviewPdfLimit, pdf_)) {
      p.Text = std::move(snippet->text);
      p.Truncated = snippet->truncated;
    } else {
      p.Note = "PDF preview unavailable";
    }
    return p;
  }

  // Whatever no branch took keeps the type "unsupported" set at the start, along with its MIME
  // type.
  p.Note = "Preview not available";
  return p;
}

}  // namespace quorvane::app
