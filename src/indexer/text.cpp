#include "indexer/text.h"

#include <algorithm>
#include <cstring>

#include "common/case_map.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane::indexer {

namespace {

// Walks s character by character: ASCII letters are lower-cased here, invalid bytes
// copied as they are, and every other character handed to map(out, code point).
template <class Map>
void appendMapped(std::string& out, std::string_view s, Map&& map) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      ++i;
      continue;
    }
    const Rune r = DecodeRune(s, i);
    if (r.Invalid()) {
      out.push_back(static_cast<char>(c));
    } else {
      map(out, r.code);
    }
    i += r.length;
  }
}

}  // namespace

void AppendLower(std::string& out, std::string_view s) {
  appendMapped(out, s, [](std::string& o, char32_t c) { AppendRune(o, LowerRune(c)); });
}

std::string LowerText(std::string_view s) {
  std::string out;
  // A first guess only: some letters grow, such as U+023A from two bytes to three.
  out.reserve(s.size());
  AppendLower(out, s);
  return out;
}

namespace {

// The marks that decomposition splits off letters: accents and the like, the kana
// voicing marks. Marks of other scripts (vowel signs, say) carry letters of their
// own and are kept.
bool isAccentMark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x3099 || c == 0x309A;
}

// The ASCII spelling of a lower-case letter that has no decomposition, or null. The
// capital sharp s is here too: not every system's case table lowers it.
const char* undecomposedLetter(char32_t c) {
  switch (c) {
    case U'ß':
    case U'ẞ':
      return "ss";
    case U'æ':
      return "ae";
    case U'œ':
      return "oe";
    case U'ø':
      return "o";
    case U'ł':
      return "l";
    case U'đ':
    case U'ð':
      return "d";
    case U'þ':
      return "th";
    case U'ı':
      return "i";
    default:
      return nullptr;
  }
}

void appendFoldedRune(std::string& out, char32_t c) {
  c = LowerRune(c);
  if (const char* spelled = undecomposedLetter(c)) {
    out += spelled;
  } else {
    AppendRune(out, c);
  }
}

}  // namespace

bool HasNonASCII(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string FoldText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::string one;
  appendMapped(out, s, [&](std::string& o, char32_t c) {
    one.clear();
    AppendRune(one, LowerRune(c));
    const std::string decomposed = DecomposeCompatibility(one);
    for (size_t j = 0; j < decomposed.size();) {
      const Rune part = DecodeRune(decomposed, j);
      j += part.length;
      if (!isAccentMark(part.code)) appendFoldedRune(o, part.code);
    }
  });
  return out;
}

namespace {

// Candidate positions are those where the needle's first and last bytes (and, with
// AVX2, its middle byte) match; the rest is compared only there. Each scan handles the positions from
// `i` on while whole vectors fit and returns the match, or npos with `i` moved to
// where the next scan takes over.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) size_t scanAvx2(const char* h, size_t n, std::string_view needle, size_t& i) {
  // Needs k >= 2, or k - 2 below would wrap around.
  const size_t k = needle.size();
  const __m256i first = _mm256_set1_epi8(needle[0]);
  const __m256i last = _mm256_set1_epi8(needle[k - 1]);
  const size_t mid = k / 2;
  const __m256i middle = _mm256_set1_epi8(needle[mid]);
  // The furthest load starts at i + k - 1 and reads 32 bytes, so this bound keeps it inside the
  // text. With n = 40 and k = 2, one round runs and i stops at 32.
  for (; i + k - 1 + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + k - 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + mid));
    auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last)), _mm256_cmpeq_epi8(c, middle))));
    while (mask != 0) {
      // The lowest set bit is the earliest candidate. Its end bytes already match, so k - 2 bytes
      // remain; for k = 2 that is none.
      const int bit = __builtin_ctz(mask);
      if (std::memcmp(h + i + bit + 1, needle.data() + 1, k - 2) == 0) return i + static_cast<size_t>(bit);
      mask &= mask - 1;
    }
  }
  return std::string_view::npos;
}
// scanAvx2 may run only when this is true.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

#if defined(__SSE2__)
// After the AVX2 scan fewer than 32 start positions remain, so this runs at most one round.
size_t scanSse2(const char* h, size_t n, std::string_view needle, size_t& i) {
  const size_t k = needle.size();
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[k - 1]);
  for (; i + k - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + k - 1));
    auto mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const int bit = __builtin_ctz(mask);
      if (std::memcmp(h + i + bit + 1, needle.data() + 1, k - 2) == 0) return i + static_cast<size_t>(bit);
      mask &= mask - 1;
    }
  }
  return std::string_view::npos;
}
#endif

}  // namespace

size_t FindSubstring(std::string_view haystack, std::string_view needle, size_t from) {
  const size_t n = haystack.size();
  const size_t k = needle.size();
  // Testing from first keeps n - from from wrapping.
  if (from > n || k > n - from) return std::string_view::npos;
  if (k == 0) return from;
  const char* h = haystack.data();
  if (k == 1) {
    const void* p = std::memchr(h + from, needle[0], n - from);
    return p == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(p) - h);
  }
  size_t i = from;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kHasAvx2) {
    if (const size_t hit = scanAvx2(h, n, needle, i); hit != std::string_view::npos) return hit;
  }
#endif
#if defined(__SSE2__)
  if (const size_t hit = scanSse2(h, n, needle, i); hit != std::string_view::npos) return hit;
#endif
  // Starts before i are already ruled out, so this checks just the tail.
  return haystack.find(needle, i);
}

}  // namespace quorvane::indexer
