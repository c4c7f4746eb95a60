/*
 * Walks UTF-8 text one code point at a time for case mapping, counting and cutting. The public
 * functions share one decoding step, so they agree on where a code point ends and on how invalid
 * bytes are stepped over.
 */
#include "ai/text.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quorvane::ai {
namespace {

// Decodes the code point at s[i] and advances i; an invalid byte gives a negative value.
UChar32 next(std::string_view s, std::size_t& i) {
  auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  auto len = static_cast<std::int32_t>(s.size());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c;
  // Moves pos forward even on an invalid byte, which is what lets the callers' loops end. Offsets
  // are 32-bit, so the text must be shorter than 2 GiB.
  U8_NEXT(p, pos, len, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

template <class Map>
std::string mapCase(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    UChar32 c = next(s, i);
    if (c < 0) {
      out.append(s.substr(start, i - start));
      continue;
    }
    UChar32 m = map(c);
    std::uint8_t buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, m);  // buf holds any code point
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::string toLower(std::string_view s) {
  return mapCase(s, [](UChar32 c) { return u_tolower(c); });
}
std::string toUpper(std::string_view s) {
  return mapCase(s, [](UChar32 c) { return u_toupper(c); });
}

std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next(s, i);
  return n;
}

std::string_view firstRunes(std::string_view s, std::size_t n) {
  // For "añb€" and n = 2, i goes 0, 1, 3 and the first three bytes are returned. The result points
  // into s.
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next(s, i);
  return s.substr(0, i);
}

}  // namespace quorvane::ai
