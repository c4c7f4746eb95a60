#pragma once
// The one text layer: reading and writing UTF-8, making outside bytes valid UTF-8,
// UTF-16 from Windows structures, trimming white space, ASCII-folded prefixes. Invalid
// bytes are never an error: each one reads as U+FFFD of one byte, so a walk over any
// text always advances.

#include <cstddef>
#include <span>
#include <string>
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

// Appends the UTF-8 form of `c`; a surrogate or a value beyond U+10FFFF is written as
// U+FFFD.
void AppendRune(std::string& out, char32_t c);

// Unicode white space: the ASCII blanks, U+0085, U+00A0 and the Zs, Zl and Zp spaces.
bool IsSpaceRune(char32_t c);

// Valid UTF-8 made of any bytes: each invalid byte becomes U+FFFD.
std::string SanitizeUTF8(std::string_view bytes);
// Valid UTF-8 made of any bytes: each invalid byte is left out.
std::string DropInvalidUTF8(std::string_view bytes);

// UTF-16 in little-endian byte order (as Windows stores names) to UTF-8, up to the
// first unit 0. An odd byte count gives "", an unpaired surrogate becomes U+FFFD.
std::string DecodeUTF16LE(std::span<const std::byte> bytes);

// The first n characters of s (all of s when it has fewer); an invalid byte counts as
// one character.
std::string_view FirstRunes(std::string_view s, size_t n);

// Two trims for two kinds of text. Unicode white space (IsSpaceRune) is what text from
// people and other programs is trimmed of; an invalid byte is not space and ends the
// trim. ASCII white space (space, tab, CR, LF, VT, FF) is what protocol and file
// fields are trimmed of, where U+00A0 or U+3000 belong to the value.
std::string_view TrimUnicodeSpace(std::string_view s);
std::string_view TrimASCIISpace(std::string_view s);

// Whether s starts with prefix when ASCII letters are compared without case, as URL
// schemes and markup names are; every other byte must be equal.
bool StartsWithASCIIFolded(std::string_view s, std::string_view prefix);

}  // namespace quorvane
