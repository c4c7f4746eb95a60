// Which formats of a clipboard offer the history reads, and the checks and conversions
// of the bytes other programs put on the clipboard.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/image_header.h"
#include "common/utf8.h"
#include "platform/linux/clipboard_formats.h"

namespace quorvane::platform::clipformats {
namespace {

// The -1 for a non-digit lets ParseURIList tell a bad escape from the digit 0.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller must make sure that four bytes exist from `at` on. The unsigned cast stops bytes from
// 0x80 up from being sign-extended into the higher bits. Bytes 00 00 00 0D give 13.
std::uint32_t bigEndian32(std::string_view s, size_t at) {
  std::uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The CRC-32 that PNG chunks carry, in its bit-reflected form. The table is built once, on the
// first call, and C++ makes that initialisation safe when several threads arrive together.
std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The sides are bounded before they are multiplied, and in long long, so the product cannot
// overflow. The pixel limit is the tighter one for large squares: 8192x8192 is exactly 64 Mi
// pixels and passes, while 32768x32768 passes both side checks and is still refused.
Expected<ImageSize> checkedSize(long long width, long long height) {
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return Fail(fmt::format("image size {}x{} out of range", width, height));
  }
  return ImageSize{static_cast<int>(width), static_cast<int>(height)};
}

// The size the shared header reader finds in `bytes`, which must be a `mime` image
// (`name` in messages), within the limits.
Expected<ImageSize> headerSize(std::string_view bytes, std::string_view mime, std::string_view name) {
  auto header = ReadImageHeader(bytes);
  if (!header || header->mime != mime) return Fail(fmt::format("not a {} image", name));
  if (header->width == 0) return Fail(fmt::format("{} header without a usable size", name));
  return checkedSize(header->width, header->height);
}

constexpr std::string_view kSecretHint = "x-kde-passwordManagerHint";

// The image offered in the first format the history can use, as PNG.
void readImage(const std::set<std::string>& offered, const FetchFormat& fetch, ClipboardContent& c) {
  // An offered PNG settles the matter: when it cannot be fetched or fails its check, the other
  // formats are not tried and the content simply has no image. The loop below treats its first
  // offered format the same way.
  if (offered.contains("image/png")) {
    auto bytes = fetch("image/png", kMaxImageBytes);
    if (!bytes || !*bytes) return;
    auto size = PNGSize(**bytes);
    if (!size) return;
    c.png = std::move(**bytes);
    c.imageWidth = size->width;
    c.imageHeight = size->height;
    return;
  }
  for (std::string_view name : {"image/bmp", "image/x-bmp", "image/x-MS-bmp", "image/jpeg"}) {
    if (!offered.contains(std::string(name))) continue;
    auto bytes = fetch(name, kMaxImageBytes);
    if (!bytes || !*bytes) return;
    ImageSize size;
    // The three BMP names are aliases for one format, so they are folded into the single name
    // before conversion.
    auto png = ConvertToPNG(name == "image/jpeg" ? "image/jpeg" : "image/bmp", **bytes, size);
    if (!png) return;
    c.png = std::move(*png);
    c.imageWidth = size.width;
    c.imageHeight = size.height;
    return;
  }
}

}  // namespace

// The text is sanitized first because UTF8ToLatin1 expects valid UTF-8. The STRING entry may lose
// characters, which become '?'; the other four carry the full text.
std::vector<Target> TextTargets(std::string_view text) {
  std::string utf8 = SanitizeUTF8(text);
  std::string latin1 = UTF8ToLatin1(utf8);
  return {{"UTF8_STRING", utf8},
          {"text/plain;charset=utf-8", utf8},
          {"text/plain", utf8},
          {"TEXT", utf8},
          {"STRING", latin1}};
}

std::optional<ClipboardContent> ReadOffered(const std::set<std::string>& offered, const FetchFormat& fetch) {
  auto offers = [&](std::string_view name) { return offered.contains(std::string(name)); };
  // A password manager's secret never enters the history, and when its mark cannot be
  // read the content is not trusted to be harmless either.
  if (offers(kSecretHint)) {
    auto hint = fetch(kSecretHint, 64);
    // Surrounding space is trimmed so that a value ending in a newline still matches. A readable
    // hint with any other value lets the offer through.
    if (!hint || !*hint || TrimUnicodeSpace(**hint) == "secret") return std::nullopt;
  }

  ClipboardContent c;
  // "text/plain" names no charset; the programs that offer it write UTF-8.
  for (std::string_view name : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"}) {
    // Only the first offered name in the list is fetched. The break stands outside the fetch's own
    // check, so a failed fetch leaves the text empty and does not move on to the next name.
    if (!offers(name)) continue;
    if (auto bytes = fetch(name, kMaxTextBytes); bytes && *bytes) {
      std::string_view raw = **bytes;
      // Text ends at its first NUL; without one, find returns npos and substr keeps everything.
      raw = raw.substr(0, raw.find('\0'));
      std::string utf8 = name == "STRING" ? Latin1ToUTF8(raw) : SanitizeUTF8(raw);
      c.text = std::string(TrimUnicodeSpace(utf8));
    }
    break;
  }
  for (std::string_view name : {"text/rtf", "application/rtf", "text/richtext"}) {
    if (!offers(name)) continue;
    if (auto bytes = fetch(name, kMaxTextBytes); bytes && *bytes) {
      // Unlike plain text, RTF loses only its trailing NULs, and one in the middle does not cut it
      // short.
      std::string_view raw = **bytes;
      while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
      c.rtf = SanitizeUTF8(raw);
    }
    break;
  }
  for (std::string_view name : {"text/uri-list", "x-special/gnome-copied-files"}) {
    if (!offers(name)) continue;
    if (auto bytes = fetch(name, kMaxListBytes); bytes && *bytes) {
      std::string_view body = **bytes;
      // The first line of the GNOME format is a verb, not a path. For "copy" and a newline, find
      // gives 4 and five bytes go. With no newline, npos + 1 wraps to 0 and the body stays whole.
      if (name != "text/uri-list") body.remove_prefix(std::min(body.size(), body.find('\n') + 1));  // "copy"/"cut"
      // The zeroed array and the size less one keep the name terminated even if it is cut to fit.
      char host[HOST_NAME_MAX + 1] = {};
      ::gethostname(host, sizeof host - 1);
      c.files = ParseURIList(body, host);
    }
    break;
  }
  readImage(offered, fetch, c);
  return c;
}

// Latin-1 byte values equal their code points, so no table is needed: byte E9 becomes C3 A9.
std::string Latin1ToUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) AppendRune(out, c);
  return out;
}

std::string UTF8ToLatin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    // Decoding advances by the rune's length, so a character outside Latin-1 yields one '?'
    // however many bytes it took.
    const Rune r = DecodeRune(utf8, i);
    out += !r.Invalid() && r.code < 0x100 ? static_cast<char>(r.code) : '?';
    i += r.length;
  }
  return out;
}

std::vector<std::string> ParseURIList(std::string_view body, std::string_view hostname) {
  std::vector<std::string> paths;
  while (!body.empty()) {
    size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#' || !line.starts_with("file:")) continue;
    // A path stops at its first NUL wherever the system reads it, so one with a NUL
    // would open some other file than the one listed.
    if (line.find('\0') != std::string_view::npos) continue;
    line.remove_prefix(5);
    if (line.starts_with("//")) {
      line.remove_prefix(2);
      size_t slash = line.find('/');
      // A host with no slash after it names no path.
      if (slash == std::string_view::npos) continue;
      std::string_view host = line.substr(0, slash);
      if (!host.empty() && host != "localhost" && host != hostname) continue;
      line.remove_prefix(slash);
    }
    if (!line.starts_with("/")) continue;
    std::string path;
    bool ok = true;
    for (size_t i = 0; i < line.size() && ok; ++i) {
      if (line[i] != '%') {
        path += line[i];
        continue;
      }
      // Both digits must lie inside the line, and the second is looked at only when the first is
      // valid, so a "%" near the end reads nothing past it. "%41" gives hi 4 and lo 1, which join
      // to 0x41, "A".
      int hi = i + 2 < line.size() ? hexValue(line[i + 1]) : -1;
      int lo = hi >= 0 ? hexValue(line[i + 2]) : -1;
      ok = lo >= 0 && (hi | lo) != 0;  // a bad escape or an encoded NUL spoils the entry
      // After a bad escape this appends a meaningless byte, which does no harm because the loop
      // ends and the path is discarded.
      path += static_cast<char>(hi << 4 | lo);
      i += 2;
    }
    if (ok) paths.push_back(SanitizeUTF8(path));
  }
  return paths;
}

Expected<ImageSize> PNGSize(std::string_view png) {
  auto header = ReadImageHeader(png);
  if (!header || header->mime != "image/png") return Fail("not a PNG image");
  // The pixels are decoded later, so the header chunk must be whole and intact.
  if (png.size() < 33 || bigEndian32(png, 8) != 13 || png.substr(12, 4) != "IHDR") {
    return Fail("PNG without header chunk");
  }
  // The checksum covers the chunk's type and its 13 data bytes, 17 in all from offset 12, and is
  // stored right behind them at 29. That is why at least 33 bytes are required above.
  if (crc32(png.substr(12, 17)) != bigEndian32(png, 29)) return Fail("PNG header checksum mismatch");
  auto depth = static_cast<unsigned char>(png[24]);
  auto colour = static_cast<unsigned char>(png[25]);
  bool depthOK = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
  bool colourOK = colour == 0 || colour == 2 || colour == 3 || colour == 4 || colour == 6;
  if (!depthOK || !colourOK) return Fail("unsupported PNG pixel format");
  return checkedSize(header->width, header->height);
}

// Writes `size` only on success; on failure the caller's value is untouched.
Expected<std::string> ConvertToPNG(std::string_view mimeType, std::string_view bytes, ImageSize& size) {
  auto header =
      mimeType == "image/jpeg" ? headerSize(bytes, "image/jpeg", "JPEG") : headerSize(bytes, "image/bmp", "BMP");
  if (!header) return Fail(header.error());
  const char* loaderType = mimeType == "image/jpeg" ? "jpeg" : "bmp";
  GError* error = nullptr;
  // Naming the type keeps gdk-pixbuf from choosing a decoder by the content.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loaderType, &error);
  if (loader == nullptr) {
    std::string why = error != nullptr ? error->message : "no loader";
    g_clear_error(&error);
    return Fail(fmt::format("cannot decode {}: {}", mimeType, why));
  }
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // A loader must be closed before its last reference goes, even after a failed write, so close
  // comes first and `ok` last in the expression. After a failed write it gets no error pointer,
  // since a GError that is already set must not be overwritten.
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  // The pixbuf belongs to the loader and is borrowed here, so the encoding below has to finish
  // before the loader is released.
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::string out;
  std::string why;
  if (pixbuf == nullptr) {
    why = error != nullptr ? error->message : "undecodable image";
  } else if (gdk_pixbuf_get_width(pixbuf) != header->width || gdk_pixbuf_get_height(pixbuf) != header->height) {
    // The limits were applied to the header's size, so an image that decodes to another size has
    // not passed them.
    why = "decoded size differs from the header";
  } else {
    gchar* buffer = nullptr;
    gsize length = 0;
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", &error, nullptr)) {
      out.assign(buffer, length);
      g_free(buffer);
    } else {
      why = error != nullptr ? error->message : "PNG encoding failed";
    }
  }
  // Success and failure both come through here to free the error and the loader. The message was
  // copied into `why` beforehand, so it outlives them.
  g_clear_error(&error);
  g_object_unref(loader);
  if (!why.empty()) return Fail(fmt::format("cannot convert {}: {}", mimeType, why));
  size = *header;
  return out;
}

}  // namespace quorvane::platform::clipformats
