// ai/text.h on Windows: white space from the shared UTF-8 reader, case mapping
// through the Windows language APIs.

#include "ai/text.h"

#include "common/case_map.h"
#include "common/utf8.h"

namespace quorvane::ai {
namespace {

template <class Map>
std::string mapCase(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.Invalid()) {
      out.append(s.substr(i, r.length));
    } else {
      AppendRune(out, map(r.code));
    }
    i += r.length;
  }
  return out;
}

bool spaceAt(std::string_view s, std::size_t i, Rune& r) {
  r = DecodeRune(s, i);
  return !r.Invalid() && IsSpaceRune(r.code);
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = 0;
  Rune r{};
  while (begin < s.size() && spaceAt(s, begin, r)) begin += r.length;
  std::size_t end = s.size();
  while (end > begin) {
    // Back to the start of the last character: continuation bytes are 10xxxxxx.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!spaceAt(s, start, r) || start + r.length != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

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
