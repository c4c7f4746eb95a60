#pragma once
// Text helpers shared by the index, the query language and ranking. Strings are
// UTF-8; invalid bytes are never an error: they pass through unchanged.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace quorvane::indexer {

// Lower-cases every character by its simple (one-to-one) Unicode case mapping. The
// byte length may change (U+0130 becomes "i"); invalid bytes are copied as they are.
std::string LowerText(std::string_view s);
// Appends LowerText(s) to out.
void AppendLower(std::string& out, std::string_view s);

// The accent-folded form of a text, for searches that forgive accents: every
// character lower-cased, its compatibility decomposition without the combining marks,
// lower-cased again, and the letters that do not decompose spelled in ASCII (ß→ss,
// æ→ae, œ→oe, ø→o, ł→l, đ→d, ð→d, þ→th, ı→i). "Résumé" folds to "resume", "ﬁle" to
// "file". Character by character, so the fold of a text is its parts' folds joined;
// ASCII text is only lower-cased, and invalid bytes pass through.
std::string FoldText(std::string_view s);
// Whether s has a byte outside ASCII (only such text folds to more than its lower case).
bool HasNonASCII(std::string_view s);

// Ranking splits names into words at these characters.
inline bool IsWordSeparator(char c) { return c == ' ' || c == '-' || c == '.' || c == '/' || c == '\\' || c == '_'; }

// The acronym letter of a word: its first byte taken as a character (bytes from
// 0x80 read as U+0080-U+00FF), lower-cased, in UTF-8. Returns its length (1 or 2).
inline size_t AcronymLetter(unsigned char b, char (&out)[2]) {
  if (b < 0x80) {
    out[0] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
    return 1;
  }
  const unsigned code = (b >= 0xC0 && b <= 0xDE && b != 0xD7) ? b + 0x20u : b;  // Latin-1 capitals
  out[0] = static_cast<char>(0xC0 | (code >> 6));
  out[1] = static_cast<char>(0x80 | (code & 0x3F));
  return 2;
}

// A 32-bit summary of which bytes occur in a text: one bit per letter a-z, four
// for digits, one for ".", one for everything else. A text can only contain
// another if its mask covers the other's.
inline std::uint32_t LetterBit(unsigned char c) {
  if (c >= 'a' && c <= 'z') return 1u << (c - 'a');
  if (c >= '0' && c <= '9') return 1u << (26 + (c - '0') % 4);
  return c == '.' ? 1u << 30 : 1u << 31;
}

// Position of the first occurrence of needle in haystack at or after `from`, or
// npos. Vectorised for long haystacks: the index scans whole name arenas with it.
size_t FindSubstring(std::string_view haystack, std::string_view needle, size_t from = 0);

}  // namespace quorvane::indexer
