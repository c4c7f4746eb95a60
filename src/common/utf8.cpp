/*
 * Reads UTF-8 one character at a time through DecodeRune, on which cleaning, counting and Unicode
 * trimming are built, and writes it through AppendRune, which the UTF-16 decoder uses. The walking
 * loops end because DecodeRune reports a length of at least 1 even for a bad byte. Functions that
 * return a string_view copy nothing, so the result is good only as long as the caller's text.
 */
#include "common/utf8.h"

#include <bit>
#include <cstring>

namespace quorvane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The bytes of `bytes` with each invalid byte replaced by `replacement`.
std::string validUTF8(std::string_view bytes, std::string_view replacement) {
  std::string out;
  // Only a starting size: SanitizeUTF8 turns one invalid byte into three, so the text can grow
  // beyond it.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Rune r = DecodeRune(bytes, i);
    if (r.Invalid()) {
      out += replacement;
    } else {
      // A U+FFFD properly encoded in the input has length 3, so it is copied here, even for
      // DropInvalidUTF8.
      out.append(bytes.substr(i, r.length));
    }
    i += r.length;
  }
  return out;
}

char16_t unitAt(std::span<const std::byte> bytes, size_t index) {
  char16_t u;
  // Copied, not read through a cast pointer, because the bytes need not be aligned for char16_t.
  std::memcpy(&u, bytes.data() + 2 * index, sizeof u);
  if constexpr (std::endian::native == std::endian::big) u = std::byteswap(u);
  return u;
}

// Sets r whatever the answer, as the trim steps by r.length.
bool isUnicodeSpaceAt(std::string_view s, size_t at, Rune& r) {
  r = DecodeRune(s, at);
  return !r.Invalid() && IsSpaceRune(r.code);
}

}  // namespace

Rune DecodeRune(std::string_view s, size_t at) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char c = byte(0);
  if (c < 0x80) return {c, 1};
  auto continued = [&](size_t n) {
    for (size_t k = 1; k <= n; ++k) {
      // The bound is tested before the byte is read, so a sequence cut off by the end of s is
      // simply invalid.
      if (at + k >= s.size() || (byte(k) & 0xC0) != 0x80) return false;
    }
    return true;
  };
  if ((c & 0xE0) == 0xC0 && continued(1)) {
    char32_t r = ((c & 0x1F) << 6) | (byte(1) & 0x3F);
    // Refuses overlong forms: C0 AF would otherwise read as '/' (0x2F).
    if (r >= 0x80) return {r, 2};
  } else if ((c & 0xF0) == 0xE0 && continued(2)) {
    char32_t r = ((c & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    // ED A0 80 would give 0xD800, a surrogate, and is refused.
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
  } else if ((c & 0xF8) == 0xF0 && continued(3)) {
    char32_t r = ((c & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
  }
  // Only one byte is consumed, so the bytes after it are decoded afresh: E2 followed by 'A' gives
  // one invalid byte and then the 'A'.
  return {0xFFFD, 1};
}

void AppendRune(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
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
      // U+200B lies just outside the range, so the trim keeps it.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string SanitizeUTF8(std::string_view bytes) { return validUTF8(bytes, kReplacement); }

std::string DropInvalidUTF8(std::string_view bytes) { return validUTF8(bytes, {}); }

std::string DecodeUTF16LE(std::span<const std::byte> bytes) {
  if (bytes.size() % 2 != 0) return {};
  std::string out;
  out.reserve(bytes.size() / 2);
  const size_t units = bytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    const char16_t u = unitAt(bytes, i);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char16_t low = unitAt(bytes, i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i skips the low
        // half, which would otherwise come out as U+FFFD.
        AppendRune(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendRune(out, u);  // a lone surrogate comes out as U+FFFD
  }
  return out;
}

std::string_view FirstRunes(std::string_view s, size_t n) {
  size_t at = 0;
  for (size_t k = 0; k < n && at < s.size(); ++k) at += DecodeRune(s, at).length;
  return s.substr(0, at);
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t begin = 0;
  Rune r{};
  while (begin < s.size() && isUnicodeSpaceAt(s, begin, r)) begin += r.length;
  size_t end = s.size();
  while (end > begin) {
    // Back to the first byte of the last character: continuation bytes are 10xxxxxx,
    // and no character has more than three.
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The character must end exactly at end. In "a \x80" the walk back passes the stray byte and
    // lands on the space, which ends one byte too early, so nothing is trimmed.
    if (!isUnicodeSpaceAt(s, start, r) || start + r.length != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string_view TrimASCIISpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(kSpace);
  // With only blanks, first is npos and substr would throw.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

bool StartsWithASCIIFolded(std::string_view s, std::string_view prefix) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Keeps s[i] in range below; an empty prefix matches any text.
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(s[i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace quorvane
