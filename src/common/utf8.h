#pragma once
// Reading UTF-8 text one character at a time. Invalid bytes are never an error:
// each one reads as U+FFFD of one byte, so a walk over any text always advances.

#include <cstddef>
#include <string_view>

namespace quorvane {

// One decoded character: its code point and byte length.
struct Rune {
  char32_t code;
  size_t length;

  // An invalid, overlong or cut-off sequence (an encoded U+FFFD is three bytes).
  bool Invalid() const { return code == 0xFFFD && length == 1; }
};

// The character that starts at s[at]; at < s.size().
Rune DecodeRune(std::string_view s, size_t at);

// Unicode white space: the ASCII blanks, U+0085, U+00A0 and the Zs, Zl and Zp spaces.
bool IsSpaceRune(char32_t c);

}  // namespace quorvane
