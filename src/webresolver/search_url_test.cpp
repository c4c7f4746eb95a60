/*
 * Checks the search address and label functions with fixed inputs and exact outputs. Locale
 * handling is tested twice, through the finished search and home page URLs and directly through
 * the split parts. The functions are pure text conversions, so no gateway or fixture is needed.
 */
#include "webresolver/search_url.h"

#include <gtest/gtest.h>

namespace quorvane::webresolver {
namespace {

TEST(SearchURL, DomainAndLanguageFollowTheLocale) {
  struct Case {
    const char* locale;
    const char* search;  // for the query "rust book"
    const char* home;
  };
  // Language and domain are chosen separately. "fr" has no region and so stays on google.com
  // although France has an entry, and the Taiwanese locale keeps hl=zh although its region has
  // none. Letter case in the locale makes no difference.
  const Case cases[] = {
      {"en-GB", "https://www.google.co.uk/search?hl=en&q=rust+book", "https://www.google.co.uk/?hl=en"},
      {"pt-BR", "https://www.google.com.br/search?hl=pt&q=rust+book", "https://www.google.com.br/?hl=pt"},
      {"fr", "https://www.google.com/search?hl=fr&q=rust+book", "https://www.google.com/?hl=fr"},
      {"zh-Hant-TW", "https://www.google.com/search?hl=zh&q=rust+book", "https://www.google.com/?hl=zh"},
      {"de_DE.UTF-8", "https://www.google.de/search?hl=de&q=rust+book", "https://www.google.de/?hl=de"},
      {"ja-jp", "https://www.google.co.jp/search?hl=ja&q=rust+book", "https://www.google.co.jp/?hl=ja"},
      {"EN-au", "https://www.google.com.au/search?hl=en&q=rust+book", "https://www.google.com.au/?hl=en"},
      {"", "https://www.google.com/search?q=rust+book", "https://www.google.com/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buildGoogleSearchURL(c.locale, "rust book"), c.search) << c.locale;
    EXPECT_EQ(buildGoogleHomeURL(c.locale), c.home) << c.locale;
  }
  EXPECT_EQ(buildGoogleSearchURL("en-GB", "  "), "https://www.google.co.uk/?hl=en");
  // A literal plus must become %2B, since a bare one stands for a space, and a bare "&" would end
  // the q value early.
  EXPECT_EQ(buildGoogleSearchURL("en-US", "c++ & a/b é?"),
            "https://www.google.com/search?hl=en&q=c%2B%2B+%26+a%2Fb+%C3%A9%3F");
}

TEST(SplitLocale, PartsLanguageAndRegion) {
  using Parts = std::vector<std::string>;
  // Trimming and the cut at the dot leave "-en_US-"; the outer separators are then dropped, so no
  // empty parts appear at either end.
  EXPECT_EQ(splitLocale("  -en_US-.UTF-8"), (Parts{"en", "US"}));
  EXPECT_EQ(splitLocale("de;q=0.5"), (Parts{"de"}));
  EXPECT_EQ(splitLocale("---"), Parts{});
  EXPECT_EQ(splitLocale(""), Parts{});
  EXPECT_EQ(extractLanguageCode("PT_br"), "pt");
  // The region keeps the case it was written in, unlike the language; the domain lookup does its
  // own upper-casing.
  EXPECT_EQ(extractRegionCode("PT_br"), "br");
  EXPECT_EQ(extractRegionCode("zh-Hant-TW"), "TW");
  EXPECT_EQ(extractRegionCode("fr"), "");  // the first part is never a region
  EXPECT_EQ(extractRegionCode("sr-Latn"), "");
}

TEST(ExtractHostFromURL, ParsedAndLooseForms) {
  // The forms without a scheme show that a path is not needed: "example.org?x=1" is cut at the
  // question mark.
  const std::pair<const char*, const char*> cases[] = {
      {"https://www.Example.com:8443/a?b", "example.com:8443"},
      {"https://WWW.google.de/search?q=x", "google.de"},
      {"http://docs.python.org", "docs.python.org"},
      {"www.Example.org/path?x", "example.org"},
      {"example.org?x=1", "example.org"},
      {"", ""},
  };
  for (auto [url, want] : cases) EXPECT_EQ(extractHostFromURL(url), want) << url;
}

TEST(Titles, SearchTitleFallbacksAndSource) {
  std::string q48(48, 'a');
  // The letter changes exactly at the cut, so a single "c" in the title would reveal a limit that
  // is off by one.
  std::string q70 = std::string(45, 'b') + std::string(25, 'c');
  EXPECT_EQ(buildSearchTitle(""), "Web search");
  EXPECT_EQ(buildSearchTitle(q48), "Search results for \"" + q48 + "\"");
  EXPECT_EQ(buildSearchTitle(q70), "Search results for \"" + std::string(45, 'b') + "...\"");
  // Fifty letters of two bytes each: the first 45 fill 90 bytes, which is where the title must
  // end.
  std::string accents;
  for (int i = 0; i < 50; ++i) accents += "é";
  EXPECT_EQ(buildSearchTitle(accents), "Search results for \"" + accents.substr(0, 90) + "...\"");

  // Each call takes away the input that decided the one before, walking down the fallback order to
  // the fixed text.
  EXPECT_EQ(fallbackTitle("  Rust Book ", "rust", "https://doc.rust-lang.org/book/"), "Rust Book");
  EXPECT_EQ(fallbackTitle(" ", "rust", "https://doc.rust-lang.org/book/"), "Search results for \"rust\"");
  EXPECT_EQ(fallbackTitle("", "", "https://www.rust-lang.org/"), "rust-lang.org");
  EXPECT_EQ(fallbackTitle("", "", ""), "Web result");

  EXPECT_EQ(fallbackSource(" Docs.Python.org ", "https://docs.python.org/3/"), "docs.python.org");
  EXPECT_EQ(fallbackSource("", "https://www.python.org/"), "python.org");
}

}  // namespace
}  // namespace quorvane::webresolver
