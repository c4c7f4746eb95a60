#include "ai/locale.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include <unicode/locdspnm.h>
#include <unicode/locid.h>

#include "ai/text.h"

namespace quorvane::ai {
namespace {

std::string_view cutAt(std::string_view s, char c) { return s.substr(0, s.find(c)); }

// The script a POSIX locale modifier chooses (sr_RS@latin); none for the others (@euro).
std::string_view scriptOf(std::string_view modifier) {
  if (modifier == "latin") return "Latn";
  if (modifier == "cyrillic") return "Cyrl";
  if (modifier == "devanagari") return "Deva";
  return "";
}

// The tag as a canonical ICU locale, or nothing for text that is not a well-formed
// tag of a known language (the undetermined tag included).
std::optional<icu::Locale> parseTag(std::string_view code) {
  std::string_view text = TrimUnicodeSpace(code);
  std::string_view modifier;
  if (size_t at = text.find('@'); at != std::string_view::npos) {
    modifier = cutAt(cutAt(text.substr(at + 1), '.'), ';');
    text = text.substr(0, at);
  }
  std::string tag(cutAt(cutAt(text, ';'), '.'));
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  if (tag.empty()) return std::nullopt;
  if (std::string_view script = scriptOf(modifier); !script.empty()) {
    size_t afterLanguage = std::min(tag.find('-'), tag.size());
    tag.insert(afterLanguage, "-" + std::string(script));
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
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

std::string normalizeLocaleCode(std::string_view code) {
  std::optional<icu::Locale> locale = parseTag(code);
  if (!locale) return "";
  UErrorCode status = U_ZERO_ERROR;
  std::string tag = locale->toLanguageTag<std::string>(status);
  return U_SUCCESS(status) ? tag : "";
}

std::string localeDisplayName(std::string_view code) {
  std::optional<icu::Locale> locale = parseTag(code);
  if (!locale) return "";
  if (std::string own = displayName(*locale, *locale); !own.empty()) return own;
  return displayName(icu::Locale::getEnglish(), *locale);
}

std::string processEnv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

std::string detectUserLocale(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (std::string tag = normalizeLocaleCode(env(name)); !tag.empty()) return tag;
  }
  return std::string(kDefaultLocale);
}

std::string UserLocale::Get() {
  std::lock_guard lock(mu_);
  if (value_.empty()) value_ = detectUserLocale(env_);
  return value_;
}

}  // namespace quorvane::ai
