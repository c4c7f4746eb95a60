#pragma once
// Text helpers shared by the index, the query language and ranking. Strings are
// UTF-8; invalid bytes are never an error: they pass through unchanged.

#include <string>
#include <string_view>

namespace quorvane::indexer {

// One decoded character: its code point (U+FFFD for an invalid byte) and byte length.
struct Rune {
  char32_t code;
  size_t length;
};
Rune DecodeRune(std::string_view s, size_t at);

// Lower-cases every character by its simple (one-to-one) Unicode case mapping. The
// byte length may change (U+0130 becomes "i"); invalid bytes are copied as they are.
std::string LowerText(std::string_view s);
// Appends LowerText(s) to out.
void AppendLower(std::string& out, std::string_view s);

// White space as the query language splits words: ASCII blanks, NEL, NBSP and the
// Unicode White_Space characters.
bool IsSpaceRune(char32_t c);

// Position of the first occurrence of needle in haystack at or after `from`, or
// npos. Vectorised for long haystacks: the index scans whole name arenas with it.
size_t FindSubstring(std::string_view haystack, std::string_view needle, size_t from = 0);

}  // namespace quorvane::indexer
