/*
 * Maps case and splits compatibility characters with ICU. The two rune functions map one code
 * point to one, while the string functions convert UTF-8 to ICU's UTF-16 string, transform it and
 * convert back, so a result can differ in length from its input.
 */
#include "common/case_map.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quorvane {

char32_t LowerRune(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }
char32_t UpperRune(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }

std::string LowerFull(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules would turn
  // "I" into a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string DecomposeCompatibility(std::string_view s) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  std::string out;
  // Without the normalizer data the text comes back undecomposed instead of failing.
  if (U_FAILURE(status)) {
    u.toUTF8String(out);
    return out;
  }
  const icu::UnicodeString decomposed = nfkd->normalize(u, status);
  (U_FAILURE(status) ? u : decomposed).toUTF8String(out);
  return out;
}

}  // namespace quorvane
