#pragma once
// The user's locale: BCP 47 tags read from loosely written locale names, their
// display names, and detection from the environment. Used for the translation
// target of clipboard actions and for localised web search.

#include <functional>
#include <string>
#include <string_view>

#include "common/thread_annotations.h"

namespace quorvane::ai {

inline constexpr std::string_view kDefaultLocale = "en-US";

// A canonical BCP 47 tag from text such as "en_us.UTF-8", "de-DE;q=0.9" or
// "sr_RS@latin": what precedes ";", "." and "@" is parsed with "_" read as "-";
// deprecated and legacy subtags take their preferred forms. Empty when the text is
// not a well-formed tag or names no known language.
std::string normalizeLocaleCode(std::string_view code);

// The tag's name in its own language, else in English; empty when neither exists
// (or the code is not a tag of a known language).
std::string localeDisplayName(std::string_view code);

// Reads one environment variable; empty when unset.
using EnvLookup = std::function<std::string(const char* name)>;
std::string processEnv(const char* name);

// The first of LC_ALL, LC_CTYPE and LANG that normalises to a tag; else "en-US".
std::string detectUserLocale(const EnvLookup& env = processEnv);

// The locale the launcher uses, detected on first use and then kept for the life
// of the process. Safe to use from any thread.
class UserLocale {
 public:
  explicit UserLocale(EnvLookup env = processEnv) : env_(std::move(env)) {}

  // Never empty.
  std::string Get();

 private:
  EnvLookup env_;
  Mutex mu_;
  std::string value_ QV_GUARDED_BY(mu_);
};

}  // namespace quorvane::ai
