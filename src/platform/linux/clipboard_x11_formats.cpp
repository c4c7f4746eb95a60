// Checks and conversions of the bytes other programs put on the clipboard.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cstdint>

#include "common/utf8.h"
#include "platform/linux/clipboard_x11.h"

namespace quorvane::platform::x11clip {
namespace {

// ParseURIList relies on the -1 for anything but a hex digit: the sign is how it spots a broken
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Does no bounds check, so callers first make sure that four bytes follow `at`. Without the
// unsigned cast, a byte from 0x80 up would be sign-extended and overwrite the bytes gathered
// before it.
std::uint32_t bigEndian32(std::string_view s, size_t at) {
  std::uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Signed, because a BMP height may be negative. Bytes are taken from last to first, so 28 00 00 00
// gives 40.
std::int32_t littleEndian32(std::string_view s, size_t at) {
  std::uint32_t v = 0;
  for (size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return static_cast<std::int32_t>(v);
}

// The CRC-32 that PNG chunks carry, one table lookup per byte. The table is built on the first
// call and kept.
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
  // PNG starts the register with all ones and inverts it at the end; without either step no stored
  // checksum would match.
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

Expected<ImageSize> checkedSize(long long width, long long height) {
  // Both sides are tested before the product, so the multiplication only runs on bounded values
  // and cannot overflow.
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return Fail(fmt::format("image size {}x{} out of range", width, height));
  }
  return ImageSize{static_cast<int>(width), static_cast<int>(height)};
}

Expected<ImageSize> bmpSize(std::string_view b) {
  // 26 bytes reach to the end of the height field at offset 22, the last one read below.
  if (b.size() < 26 || b.substr(0, 2) != "BM") return Fail("not a BMP image");
  std::int32_t header = littleEndian32(b, 14);
  if (header == 12) {  // the old core header: 16-bit sizes
    auto u16 = [&](size_t at) {
      return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
    };
    return checkedSize(u16(18), u16(20));
  }
  if (header < 40) return Fail("unsupported BMP header");
  // A negative height marks rows stored top-down. It is widened before the sign flips, as the
  // lowest 32-bit value has no positive counterpart in 32 bits.
  long long height = littleEndian32(b, 22);
  return checkedSize(littleEndian32(b, 18), height < 0 ? -height : height);
}

// Walks the segments from marker to marker until a frame header gives the size, without touching
// compressed data.
Expected<ImageSize> jpegSize(std::string_view b) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return Fail("not a JPEG image");
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (byte(at) != 0xFF) return Fail("damaged JPEG header");
    unsigned char marker = byte(at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // The length counts its own two bytes but not the two of the marker, hence the 2 added both in
    // the bounds check and in the step to the next segment.
    size_t length = static_cast<size_t>(byte(at + 2)) << 8 | byte(at + 3);
    if (length < 2 || at + 2 + length > b.size()) return Fail("damaged JPEG header");
    // C4, C8 and CC lie in the same range but are no frame headers (Huffman tables, a reserved
    // code, arithmetic coding conditions).
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Length (2), precision (1), height (2) and width (2) make 7 bytes; with fewer, byte(at + 8)
      // could lie outside the segment checked above.
      if (length < 7) return Fail("damaged JPEG header");
      long long height = static_cast<long long>(byte(at + 5)) << 8 | byte(at + 6);
      long long width = static_cast<long long>(byte(at + 7)) << 8 | byte(at + 8);
      return checkedSize(width, height);
    }
    at += 2 + length;
  }
  return Fail("JPEG without frame header");
}

}  // namespace

std::string Latin1ToUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Latin-1 bytes equal their code points, so FC becomes U+00FC. The unsigned loop variable keeps
  // them from turning negative.
  for (unsigned char c : bytes) AppendRune(out, c);
  return out;
}

std::string UTF8ToLatin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const Rune r = DecodeRune(utf8, i);
    // Code points from 0x100 up and invalid bytes have no Latin-1 form and each become one '?'.
    out += !r.Invalid() && r.code < 0x100 ? static_cast<char>(r.code) : '?';
    i += r.length;
  }
  return out;
}

// Returns the decoded absolute paths of local files in list order. Unusable entries are skipped
// one by one and never fail the whole list.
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
      // Both digits must lie inside the line: in "/bad%2" the index i + 2 is past the end, so hi
      // is -1 and the second digit is never read.
      int hi = i + 2 < line.size() ? hexValue(line[i + 1]) : -1;
      int lo = hi >= 0 ? hexValue(line[i + 2]) : -1;
      ok = lo >= 0 && (hi | lo) != 0;  // a bad escape or an encoded NUL spoils the entry
      // After a bad escape this appends a meaningless byte, which does no harm: ok is false, the
      // loop ends and the path is dropped.
      path += static_cast<char>(hi << 4 | lo);
      i += 2;
    }
    if (ok) paths.push_back(SanitizeUTF8(path));
  }
  return paths;
}

Expected<ImageSize> PNGSize(std::string_view png) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // 33 bytes are the signature (8) plus the whole header chunk: length (4), type (4), data (13)
  // and checksum (4). Later reads stay within them.
  if (png.size() < 33 || png.substr(0, 8) != kSignature) return Fail("not a PNG image");
  if (bigEndian32(png, 8) != 13 || png.substr(12, 4) != "IHDR") return Fail("PNG without header chunk");
  // The checksum covers type and data, 4 + 13 = 17 bytes from offset 12, but not the length field
  // before them.
  if (crc32(png.substr(12, 17)) != bigEndian32(png, 29)) return Fail("PNG header checksum mismatch");
  auto depth = static_cast<unsigned char>(png[24]);
  auto colour = static_cast<unsigned char>(png[25]);
  bool depthOK = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
  bool colourOK = colour == 0 || colour == 2 || colour == 3 || colour == 4 || colour == 6;
  if (!depthOK || !colourOK) return Fail("unsupported PNG pixel format");
  return checkedSize(bigEndian32(png, 16), bigEndian32(png, 20));
}

Expected<std::string> ConvertToPNG(std::string_view mimeType, std::string_view bytes, ImageSize& size) {
  // The size limits are applied to the header before the decoder sees a byte, so an image claiming
  // giant sides costs no memory. Any type other than image/jpeg is taken as BMP.
  auto header = mimeType == "image/jpeg" ? jpegSize(bytes) : bmpSize(bytes);
  if (!header) return Fail(header.error());
  const char* loaderType = mimeType == "image/jpeg" ? "jpeg" : "bmp";
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loaderType, &error);
  if (loader == nullptr) {
    std::string why = error != nullptr ? error->message : "no loader";
    g_clear_error(&error);
    return Fail(fmt::format("cannot decode {}: {}", mimeType, why));
  }
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // The loader has to be closed even after a failed write. It then gets no error slot, because
  // `error` already holds the reason and a GError must not be set twice.
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  // The pixbuf belongs to the loader, so the loader is released only after the PNG is encoded.
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::string out;
  std::string why;
  if (pixbuf == nullptr) {
    why = error != nullptr ? error->message : "undecodable image";
  } else if (gdk_pixbuf_get_width(pixbuf) != header->width || gdk_pixbuf_get_height(pixbuf) != header->height) {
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
  g_clear_error(&error);
  g_object_unref(loader);
  if (!why.empty()) return Fail(fmt::format("cannot convert {}: {}", mimeType, why));
  // Set only on success; after a failure the caller's `size` is untouched.
  size = *header;
  return out;
}

}  // namespace quorvane::platform::x11clip
