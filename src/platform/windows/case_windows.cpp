// common/case_map.h on Windows: the invariant locale's case tables of LCMapStringEx,
// and NormalizeString for decomposition.
#include <windows.h>

#include "common/case_map.h"
#include "platform/windows/win_text.h"

namespace quorvane {
namespace {

// Maps one code point by way of UTF-16. Whenever the system call fails or its answer is not
// exactly one code point, c comes back unchanged.
char32_t mapRune(char32_t c, DWORD flags) {
  // ASCII is answered without a system call.
  if (c < 0x80) {
    if ((flags & LCMAP_LOWERCASE) != 0 && c >= 'A' && c <= 'Z') return c + ('a' - 'A');
    if ((flags & LCMAP_UPPERCASE) != 0 && c >= 'a' && c <= 'z') return c - ('a' - 'A');
    return c;
  }
  // Surrogates and values past the Unicode range have no valid UTF-16 form.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  wchar_t in[2];
  int n = 1;
  // U+10428 splits into D801 DC28; the branch for m == 2 joins such a pair again as 0x10000 + (1
  // << 10) + 0x28.
  if (c >= 0x10000) {
    in[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    n = 2;
  } else {
    in[0] = static_cast<wchar_t>(c);
  }
  wchar_t out[4];
  int m = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, in, n, out, 4, nullptr, nullptr, 0);
  if (m == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) return out[0];
  if (m == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (static_cast<char32_t>(out[1]) - 0xDC00);
  }
  return c;
}

}  // namespace

char32_t LowerRune(char32_t c) { return mapRune(c, LCMAP_LOWERCASE); }
char32_t UpperRune(char32_t c) { return mapRune(c, LCMAP_UPPERCASE); }

std::string LowerFull(std::string_view s) {
  std::wstring wide = platform::win::Widen(s);
  // LCMapStringEx rejects a source length of zero.
  if (wide.empty()) return {};
  const int n = static_cast<int>(wide.size());
  // The first call only measures, since the mapped text may differ in length. The explicit source
  // length means no terminating NUL is counted. If either call fails, the text is returned without
  // lowercasing.
  int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), n, nullptr, 0, nullptr, nullptr, 0);
  if (size <= 0) return platform::win::Narrow(wide);
  std::wstring out(static_cast<size_t>(size), L'\0');
  size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), n, out.data(), size, nullptr, nullptr, 0);
  if (size <= 0) return platform::win::Narrow(wide);
  out.resize(static_cast<size_t>(size));
  return platform::win::Narrow(out);
}

std::string DecomposeCompatibility(std::string_view s) {
  std::wstring wide = platform::win::Widen(s);
  if (wide.empty()) return {};
  const int n = static_cast<int>(wide.size());
  // The first call estimates the size; a second one may ask for more.
  int size = NormalizeString(NormalizationKD, wide.data(), n, nullptr, 0);
  for (int attempt = 0; attempt < 3 && size > 0; ++attempt) {
    std::wstring out(static_cast<size_t>(size), L'\0');
    const int written = NormalizeString(NormalizationKD, wide.data(), n, out.data(), size);
    if (written > 0) {
      out.resize(static_cast<size_t>(written));
      return platform::win::Narrow(out);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    size = written < 0 ? -written : size * 2;  // the failed call's estimate, when it gives one
  }
  return platform::win::Narrow(wide);
}

}  // namespace quorvane
