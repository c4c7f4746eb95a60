/*
 * Checks tag normalisation, display names and detection, with lookups supplied by the tests in
 * place of the process's environment variables.
 */
#include "ai/locale.h"

#include <map>

#include <gtest/gtest.h>

namespace quorvane::ai {
namespace {

// "sr_RS.UTF-8@latin" shows the steps: the modifier is split off first, the encoding is cut, "_"
// becomes "-", and Latn goes in after the language, giving sr-Latn-RS. "@euro" names no script and
// is dropped.
TEST(NormalizeLocaleCode, CanonicalTagsFromLooseNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"en_us.UTF-8", "en-US"},
      {"  pt_BR  ", "pt-BR"},
      {"de_DE@euro", "de-DE"},
      {"sr_RS@latin", "sr-Latn-RS"},
      {"sr_RS.UTF-8@latin", "sr-Latn-RS"},
      {"uz_UZ@cyrillic", "uz-Cyrl-UZ"},
      {"fr-FR;q=0.8", "fr-FR"},
      {"iw", "he"},
      {"zh-Hant-TW", "zh-Hant-TW"},
      {"ja_JP.eucJP", "ja-JP"},
      {"", ""},
      {"   ", ""},
      {"C", ""},
      {"C.UTF-8", ""},
      {"POSIX", ""},
      {"und", ""},
      {"en-", ""},
      {"12-34", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(normalizeLocaleCode(in), want) << in;
}

TEST(LocaleDisplayName, OwnLanguageName) {
  EXPECT_EQ(localeDisplayName("de-DE"), "Deutsch (Deutschland)");
  EXPECT_EQ(localeDisplayName("en_US"), "English (United States)");
  EXPECT_EQ(localeDisplayName("fr"), "français");
  EXPECT_EQ(localeDisplayName(""), "");
  EXPECT_EQ(localeDisplayName("xyz"), "");
}

// In the second case LC_ALL is empty and "C.UTF-8" is cut to "C", which is no tag, so LANG
// decides. A variable that is set but unusable does not end the search.
TEST(DetectUserLocale, FirstUsableVariableInOrder) {
  using Env = std::map<std::string, std::string>;
  const std::pair<Env, const char*> cases[] = {
      {{{"LC_ALL", "de_DE.UTF-8"}, {"LC_CTYPE", "fr_FR"}, {"LANG", "it_IT"}}, "de-DE"},
      {{{"LC_ALL", ""}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, "fr-FR"},
      {{{"LC_CTYPE", "pt_BR"}, {"LANG", "fr_FR"}}, "pt-BR"},
      {{{"LANG", "POSIX"}}, "en-US"},
      {{}, "en-US"},
  };
  for (const auto& [env, want] : cases) {
    // A missing name reads as empty, as EnvLookup requires for unset variables.
    auto lookup = [&](const char* name) {
      auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(detectUserLocale(lookup), want);
  }
}

TEST(UserLocale, DetectsOnceAndKeepsTheAnswer) {
  int lookups = 0;
  UserLocale locale([&](const char* name) {
    ++lookups;
    return std::string(name) == "LANG" ? "ja_JP.UTF-8" : "";
  });
  EXPECT_EQ(locale.Get(), "ja-JP");
  // The first call asks for LC_ALL, LC_CTYPE and LANG in turn; an unchanged count afterwards shows
  // that the second was answered from the stored value.
  int afterFirst = lookups;
  EXPECT_EQ(locale.Get(), "ja-JP");
  EXPECT_EQ(lookups, afterFirst);
}

}  // namespace
}  // namespace quorvane::ai
