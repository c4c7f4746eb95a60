#include <memory>
#include <optional>

#include <unicode/locdspnm.h>
#include <unicode/locid.h>

#include "platform/locale.h"

namespace quorvane::platform {
namespace {

// The tag as a canonical ICU locale, or nothing for text that is not a well-formed
// tag of a known language (the undetermined tag included).
std::optional<icu::Locale> parseTag(std::string_view tag) {
  if (tag.empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(std::string(tag), status);
  if (U_FAILURE(status)) return std::nullopt;
  locale.canonicalize(status);
  if (U_FAILURE(status) || locale.isBogus()) return std::nullopt;
  // ICU accepts any well-formed language subtag; one without an ISO 639 entry
  // ("posix", "xyz") names no language.
  if (*locale.getLanguage() == '\0' || *locale.getISO3Language() == '\0') return std::nullopt;
  return locale;
}

std::string displayName(const icu::Locale& in, const icu::Locale& of) {
  UDisplayContext context[] = {UDISPCTX_NO_SUBSTITUTE};
  std::unique_ptr<icu::LocaleDisplayNames> names(icu::LocaleDisplayNames::createInstance(in, context, 1));
  if (!names) return "";
  icu::UnicodeString name;
  names->localeDisplayName(of, name);
  if (name.isBogus()) return "";
  std::string out;
  name.toUTF8String(out);
  return out;
}

}  // namespace

std::string CanonicalLanguageTag(std::string_view tag) {
  std::optional<icu::Locale> locale = parseTag(tag);
  if (!locale) return "";
  UErrorCode status = U_ZERO_ERROR;
  std::string canonical = locale->toLanguageTag<std::string>(status);
  return U_SUCCESS(status) ? canonical : "";
}

std::string LanguageDisplayName(std::string_view canonicalTag) {
  std::optional<icu::Locale> locale = parseTag(canonicalTag);
  if (!locale) return "";
  if (std::string own = displayName(*locale, *locale); !own.empty()) return own;
  return displayName(icu::Locale::getEnglish(), *locale);
}

std::vector<std::string> PreferredUILanguages() { return {}; }

}  // namespace quorvane::platform
