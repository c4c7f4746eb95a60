#pragma once
// Small UTF-8 text helpers shared by the instant-answer providers.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace quorvane::instant {

// Letter case of ASCII letters only; every other byte is kept.
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);

inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace quorvane::instant
