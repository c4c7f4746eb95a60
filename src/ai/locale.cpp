#include "ai/locale.h"

#include <algorithm>

#include "ai/text.h"
#include "platform/locale.h"
#include "platform/os.h"

namespace quorvane::ai {
namespace {

// When c is absent, find gives npos and substr keeps the whole text.
std::string_view cutAt(std::string_view s, char c) { return s.substr(0, s.find(c)); }

// The script a POSIX locale modifier chooses (sr_RS@latin); none for the others (@euro).
std::string_view scriptOf(std::string_view modifier) {
  if (modifier == "latin") return "Latn";
  if (modifier == "cyrillic") return "Cyrl";
  if (modifier == "devanagari") return "Deva";
  return "";
}

// What a loosely written locale name says as a tag: what precedes ";", "." and
// "@", with "_" read as "-", and the script its modifier chooses after the language.
std::string tagOf(std::string_view code) {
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
  if (tag.empty()) return tag;
  if (std::string_view script = scriptOf(modifier); !script.empty()) {
    size_t afterLanguage = std::min(tag.find('-'), tag.size());
    tag.insert(afterLanguage, "-" + std::string(script));
  }
  return tag;
}

}  // namespace

std::string normalizeLocaleCode(std::string_view code) { return platform::CanonicalLanguageTag(tagOf(code)); }

std::string localeDisplayName(std::string_view code) {
  std::string tag = normalizeLocaleCode(code);
  return tag.empty() ? std::string() : platform::LanguageDisplayName(tag);
}

std::string processEnv(const char* name) { return platform::EnvironmentVariable(name).value_or(""); }

std::string detectUserLocale(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (std::string tag = normalizeLocaleCode(env(name)); !tag.empty()) return tag;
  }
  for (const std::string& language : platform::PreferredUILanguages()) {
    if (std::string tag = normalizeLocaleCode(language); !tag.empty()) return tag;
  }
  return std::string(kDefaultLocale);
}

std::string UserLocale::Get() {
  MutexLock lock(mu_);
  if (value_.empty()) value_ = detectUserLocale(env_);
  return value_;
}

}  // namespace quorvane::ai
