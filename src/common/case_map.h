#pragma once
// Unicode case mapping and decomposition independent of the user's locale, from the
// system's own tables: ICU on Linux, the Windows language APIs on Windows.

#include <string>
#include <string_view>

namespace quorvane {

// Simple (one code point to one) lower / upper case; the code point itself when it
// has none or maps to several.
char32_t LowerRune(char32_t c);
char32_t UpperRune(char32_t c);

// Full lower case of UTF-8 text, as the system's root locale has it: a character
// may become several, so the byte length may change. Invalid bytes become U+FFFD.
std::string LowerFull(std::string_view s);

// The compatibility decomposition (NFKD) of UTF-8 text: "é" becomes "e" and a
// combining acute, "ﬁ" becomes "fi", "①" becomes "1". Invalid bytes become U+FFFD.
std::string DecomposeCompatibility(std::string_view s);

}  // namespace quorvane
