#pragma once
// Simple (one code point to one code point) case mapping and white space through
// the Windows language APIs, independent of the user's locale.

#include <string>
#include <string_view>

namespace quorvane::platform::win {

// The code point's lower / upper case; itself when it has none or maps to several.
char32_t LowerRune(char32_t c);
char32_t UpperRune(char32_t c);

// Appends the code point as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace quorvane::platform::win
