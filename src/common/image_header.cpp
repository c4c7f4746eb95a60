#include "common/image_header.h"

#include <cstdint>

namespace quorvane {
namespace {

class Bytes {
 public:
  explicit Bytes(std::string_view b) : b_(b) {}
  bool Has(size_t end) const { return end <= b_.size(); }
  std::uint32_t U8(size_t i) const { return static_cast<unsigned char>(b_[i]); }
  std::uint32_t BE16(size_t i) const { return U8(i) << 8 | U8(i + 1); }
  std::uint32_t BE32(size_t i) const { return BE16(i) << 16 | BE16(i + 2); }
  std::uint32_t LE16(size_t i) const { return U8(i) | U8(i + 1) << 8; }
  std::uint32_t LE24(size_t i) const { return LE16(i) | U8(i + 2) << 16; }
  std::uint32_t LE32(size_t i) const { return LE24(i) | U8(i + 3) << 24; }
  bool At(size_t i, std::string_view s) const { return Has(i + s.size()) && b_.substr(i, s.size()) == s; }

 private:
  std::string_view b_;
};

ImageHeader sized(std::string_view mime, std::uint64_t w, std::uint64_t h) {
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return {mime, 0, 0};
  return {mime, static_cast<int>(w), static_cast<int>(h)};
}

ImageHeader readJPEG(const Bytes& b) {
  constexpr std::string_view kMime = "image/jpeg";
  size_t i = 2;
  while (b.Has(i + 4)) {
    if (b.U8(i) != 0xFF) return {kMime};
    const std::uint32_t marker = b.U8(i + 1);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
      i += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return {kMime};  // image data before any frame header
    const size_t len = b.BE16(i + 2);
    // Start of frame: every SOFn except DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (len < 7 || !b.Has(i + 9)) return {kMime};
      return sized(kMime, b.BE16(i + 7), b.BE16(i + 5));
    }
    if (len < 2) return {kMime};
    i += 2 + len;
  }
  return {kMime};
}

ImageHeader readBMP(const Bytes& b) {
  constexpr std::string_view kMime = "image/bmp";
  if (!b.Has(18)) return {kMime};
  const std::uint32_t infoSize = b.LE32(14);
  if (infoSize == 12 && b.Has(22)) return sized(kMime, b.LE16(18), b.LE16(20));  // OS/2 core header
  if (infoSize < 40 || !b.Has(26)) return {kMime};
  // The height is negative for rows stored top to bottom.
  const auto w = static_cast<std::int32_t>(b.LE32(18));
  const auto h = static_cast<std::int32_t>(b.LE32(22));
  if (w <= 0 || h == 0 || h == INT32_MIN) return {kMime};
  return sized(kMime, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h < 0 ? -h : h));
}

ImageHeader readWebP(const Bytes& b) {
  constexpr std::string_view kMime = "image/webp";
  if (b.At(12, "VP8X") && b.Has(30)) return sized(kMime, b.LE24(24) + 1ull, b.LE24(27) + 1ull);
  if (b.At(12, "VP8L") && b.Has(25) && b.U8(20) == 0x2F) {
    const std::uint32_t bits = b.LE32(21);
    return sized(kMime, (bits & 0x3FFF) + 1ull, ((bits >> 14) & 0x3FFF) + 1ull);
  }
  // A key frame's start code, then 14-bit sizes (the top two bits are scaling).
  if (b.At(12, "VP8 ") && b.Has(30) && b.At(23, "\x9d\x01\x2a")) {
    return sized(kMime, b.LE16(26) & 0x3FFF, b.LE16(28) & 0x3FFF);
  }
  return {kMime};
}

}  // namespace

std::optional<ImageHeader> ReadImageHeader(std::string_view bytes) {
  const Bytes b(bytes);
  if (b.At(0, "\x89PNG\r\n\x1a\n")) {
    if (!b.Has(24) || !b.At(12, "IHDR")) return ImageHeader{"image/png"};
    return sized("image/png", b.BE32(16), b.BE32(20));
  }
  if (b.At(0, "GIF87a") || b.At(0, "GIF89a")) {
    if (!b.Has(10)) return ImageHeader{"image/gif"};
    return sized("image/gif", b.LE16(6), b.LE16(8));
  }
  if (b.At(0, "\xff\xd8\xff")) return readJPEG(b);
  // "BM" and the two reserved (zero) words, so that text starting with "BM" is no image.
  if (b.At(0, "BM") && b.Has(14) && b.LE32(6) == 0) return readBMP(b);
  if (b.At(0, "RIFF") && b.At(8, "WEBP")) return readWebP(b);
  return std::nullopt;
}

}  // namespace quorvane
