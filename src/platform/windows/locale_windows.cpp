// Tags are checked and named through the Windows locale database.
#include <windows.h>

#include <cwchar>
#include <optional>

#include "platform/locale.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

using win::Narrow;
using win::Widen;

std::string_view cutAt(std::string_view s, char c) { return s.substr(0, s.find(c)); }

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The tag in its canonical letter case ("zh-hant-tw" -> "zh-Hant-TW"), or nothing
// when it is not well formed: a language of 2-3 letters, then an optional script
// of 4 letters, region of 2 letters or 3 digits, and variants.
std::optional<std::string> wellFormed(std::string tag) {
  std::string out;
  size_t index = 0;
  for (size_t start = 0; start <= tag.size(); ++index) {
    size_t end = tag.find('-', start);
    if (end == std::string::npos) end = tag.size();
    std::string part = tag.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part.size() > 8) return std::nullopt;
    bool letters = true, digits = true;
    for (char c : part) {
      letters = letters && isAlpha(c);
      digits = digits && isDigit(c);
      if (!isAlpha(c) && !isDigit(c)) return std::nullopt;
    }
    for (char& c : part) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (index == 0) {
      if (!letters || part.size() < 2 || part.size() > 3) return std::nullopt;
    } else if (letters && part.size() == 4) {
      part[0] = static_cast<char>(part[0] - 'a' + 'A');
    } else if ((letters && part.size() == 2) || (digits && part.size() == 3)) {
      for (char& c : part) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    if (!out.empty()) out += '-';
    out += part;
    if (end == tag.size()) break;
  }
  return out;
}

// Withdrawn language codes that still turn up in locale names, with their successors.
std::string preferredLanguage(std::string tag) {
  static constexpr std::pair<std::string_view, std::string_view> kReplaced[] = {
      {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}};
  std::string_view language = cutAt(tag, '-');
  for (auto [old, now] : kReplaced) {
    if (language == old) return std::string(now) + tag.substr(language.size());
  }
  return tag;
}

std::optional<std::string> parseTag(std::string_view tag) {
  if (tag.empty()) return std::nullopt;
  auto canonical = wellFormed(std::string(tag));
  if (!canonical) return std::nullopt;
  std::string result = preferredLanguage(*canonical);
  // A tag Windows only accepts as a custom locale names no language it knows.
  LCID id = LocaleNameToLCID(Widen(result).c_str(), LOCALE_ALLOW_NEUTRAL_NAMES);
  if (id == 0 || id == LOCALE_CUSTOM_UNSPECIFIED || id == LOCALE_CUSTOM_UI_DEFAULT || id == LOCALE_CUSTOM_DEFAULT) {
    return std::nullopt;
  }
  return result;
}

std::string localeInfo(const std::string& tag, LCTYPE what) {
  std::wstring name = Widen(tag);
  wchar_t buf[LOCALE_NAME_MAX_LENGTH * 4];
  int n = GetLocaleInfoEx(name.c_str(), what, buf, static_cast<int>(std::size(buf)));
  return n > 1 ? Narrow(std::wstring_view(buf, static_cast<size_t>(n - 1))) : std::string();
}

}  // namespace

std::string CanonicalLanguageTag(std::string_view tag) { return parseTag(tag).value_or(""); }

std::string LanguageDisplayName(std::string_view canonicalTag) {
  std::optional<std::string> tag = parseTag(canonicalTag);
  if (!tag) return "";
  if (std::string own = localeInfo(*tag, LOCALE_SNATIVEDISPLAYNAME); !own.empty()) return own;
  return localeInfo(*tag, LOCALE_SENGLISHDISPLAYNAME);
}

std::vector<std::string> PreferredUILanguages() {
  std::vector<std::string> languages;
  ULONG count = 0, size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return languages;
  std::wstring names(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size)) return languages;
  // A list of names, each ending in NUL, the whole ending in another.
  for (const wchar_t* p = names.c_str(); *p != L'\0'; p += std::wcslen(p) + 1) languages.push_back(Narrow(p));
  return languages;
}

}  // namespace quorvane::platform
