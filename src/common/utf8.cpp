#include "common/utf8.h"

namespace quorvane {

Rune DecodeRune(std::string_view s, size_t at) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char c = byte(0);
  if (c < 0x80) return {c, 1};
  auto continued = [&](size_t n) {
    for (size_t k = 1; k <= n; ++k) {
      if (at + k >= s.size() || (byte(k) & 0xC0) != 0x80) return false;
    }
    return true;
  };
  if ((c & 0xE0) == 0xC0 && continued(1)) {
    char32_t r = ((c & 0x1F) << 6) | (byte(1) & 0x3F);
    if (r >= 0x80) return {r, 2};
  } else if ((c & 0xF0) == 0xE0 && continued(2)) {
    char32_t r = ((c & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
  } else if ((c & 0xF8) == 0xF0 && continued(3)) {
    char32_t r = ((c & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
  }
  return {0xFFFD, 1};
}

bool IsSpaceRune(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace quorvane
