#pragma once
// The system's locale database: canonical BCP 47 tags and their display names (ICU
// on Linux, the Windows locale database on Windows), and the interface languages
// the user chose outside the environment.

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

// `tag` with "-" between its subtags ("en-us", "iw-IL"), in its canonical form with
// the preferred subtags ("en-US", "he-IL"); empty when it is not well formed or
// names no language the system knows.
std::string CanonicalLanguageTag(std::string_view tag);

// A canonical tag's name in its own language, else in English; empty when the
// system has neither.
std::string LanguageDisplayName(std::string_view canonicalTag);

// The interface languages of the user's settings, best first: Windows' display
// languages; none on Linux, where the environment's locale is all there is.
std::vector<std::string> PreferredUILanguages();

}  // namespace quorvane::platform
