/*
 * Walks UTF-8 text one code point at a time; each step advances by the length the decoder reports,
 * so no cut falls inside a character.
 */
#include "ai/text.h"

#include "common/case_map.h"
#include "common/utf8.h"

namespace quorvane::ai {
namespace {

template <class Map>
std::string mapCase(std::string_view s, Map map) {
  std::string out;
  // A first estimate only, since a mapped character may need more bytes than its source.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.Invalid()) {
      // Undecodable bytes bypass the mapping.
      out.append(s.substr(i, r.length));
    } else {
      AppendRune(out, map(r.code));
    }
    i += r.length;
  }
  return out;
}

}  // namespace

std::string toLower(std::string_view s) { return mapCase(s, LowerRune); }
std::string toUpper(std::string_view s) { return mapCase(s, UpperRune); }

std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += DecodeRune(s, i).length;
  return n;
}

std::string_view firstRunes(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += DecodeRune(s, i).length;
  return s.substr(0, i);
}

}  // namespace quorvane::ai
