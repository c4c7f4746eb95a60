#pragma once
// Small UTF-8 text helpers shared by the instant-answer providers.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::instant {

// Decodes the UTF-8 sequence at s[i]: its code point and byte length. An invalid
// byte decodes as U+FFFD with length 1, so a walk always advances.
std::pair<char32_t, std::size_t> DecodeRune(std::string_view s, std::size_t i);

// Unicode white space: the ASCII blanks, U+0085, U+00A0 and the Zs/Zl/Zp spaces.
bool IsSpace(char32_t r);

// Drops white space (IsSpace) from both ends.
std::string_view TrimSpace(std::string_view s);

// Letter case of ASCII letters only; every other byte is kept.
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);

inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace quorvane::instant
