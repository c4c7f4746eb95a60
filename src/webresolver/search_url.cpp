/*
 * Builds Google addresses and page labels from a loosely written locale, a query and a URL. The
 * locale is split into subtags once per lookup: the first gives the interface language, and a
 * later two-letter one picks the domain through a fixed table. The label functions fall back from
 * the given text to the query or the URL's host. The functions keep no shared state, so they can
 * be called in any order.
 */
#include "webresolver/search_url.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "ai/text.h"
#include "common/url.h"

namespace quorvane::webresolver {

using ai::toLower;
using ai::toUpper;

std::vector<std::string> splitLocale(std::string_view locale) {
  std::string_view s = TrimUnicodeSpace(locale);
  // When the mark is absent, find gives npos and substr keeps the whole text. For "de;q=0.5" the
  // first cut leaves "de;q=0" and the second leaves "de".
  s = s.substr(0, s.find('.'));
  s = s.substr(0, s.find(';'));
  std::string text(s);
  std::ranges::replace(text, '_', '-');
  size_t begin = text.find_first_not_of('-');
  // Empty text or text of separators alone ends here; going on would call substr with npos as its
  // start, which throws.
  if (begin == std::string::npos) return {};
  text = text.substr(begin, text.find_last_not_of('-') - begin + 1);
  std::vector<std::string> parts;
  // Adjacent separators inside the text give empty parts. For the last part the length worked out
  // from npos is larger than what is left, and substr stops at the end.
  for (size_t start = 0;;) {
    size_t dash = text.find('-', start);
    parts.push_back(text.substr(start, dash - start));
    if (dash == std::string::npos) return parts;
    start = dash + 1;
  }
}

std::string extractLanguageCode(std::string_view locale) {
  std::vector<std::string> parts = splitLocale(locale);
  return parts.empty() ? "" : toLower(parts.front());
}

std::string extractRegionCode(std::string_view locale) {
  std::vector<std::string> parts = splitLocale(locale);
  // Runs from the back and stops before index 0, so a lone "fr" is a language and not a region.
  // "zh-Hant-TW" gives TW at the first step.
  for (size_t i = parts.size(); i > 1; --i) {
    if (parts[i - 1].size() == 2) return parts[i - 1];
  }
  return "";
}

std::string googleDomainForLocale(std::string_view locale) {
  static constexpr std::pair<std::string_view, std::string_view> kDomains[] = {
      {"FR", "google.fr"},    {"IT", "google.it"},     {"JP", "google.co.jp"},  {"GB", "google.co.uk"},
      {"IN", "google.co.in"}, {"NL", "google.nl"},     {"CA", "google.ca"},     {"DE", "google.de"},
      {"ES", "google.es"},    {"AU", "google.com.au"}, {"BR", "google.com.br"},
  };
  // The table holds upper-case codes while the region comes back as written, so "ja-jp" matches
  // only after this conversion. An empty region matches no entry.
  std::string region = toUpper(extractRegionCode(locale));
  for (auto [code, domain] : kDomains) {
    if (code == region) return std::string(domain);
  }
  return "google.com";
}

std::string formEncode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // Plain char may be signed, and bytes above 0x7F would then be negative. As unsigned values
    // the two bytes of "é" become %C3%A9.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string buildGoogleSearchURL(std::string_view locale, std::string_view query) {
  if (TrimUnicodeSpace(query).empty()) return buildGoogleHomeURL(locale);
  // Keys in sorted order: "hl" before "q".
  std::string params;
  // Without a language the hl key is left out rather than sent empty. "en-GB" with "rust book"
  // gives hl=en&q=rust+book.
  if (std::string lang = extractLanguageCode(locale); !lang.empty()) params = "hl=" + formEncode(lang) + "&";
  params += "q=" + formEncode(query);
  return fmt::format("https://www.{}/search?{}", googleDomainForLocale(locale), params);
}

std::string buildGoogleHomeURL(std::string_view locale) {
  std::string url = fmt::format("https://www.{}/", googleDomainForLocale(locale));
  if (std::string lang = extractLanguageCode(locale); !lang.empty()) url += "?hl=" + formEncode(lang);
  return url;
}

namespace {

// The result is a view into `s`. A caller passing a temporary must copy the result within the same
// statement.
std::string_view dropPrefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

// Host and explicit port of a URL with a scheme; nothing when it does not parse.
std::optional<std::string> parsedHost(std::string_view url) {
  Expected<url::Parts> parts = url::Parse(url);
  if (!parts) return std::nullopt;
  return parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
}

}  // namespace

std::string extractHostFromURL(std::string_view url) {
  if (url.empty()) return "";
  if (std::optional<std::string> host = parsedHost(url)) {
    return std::string(TrimUnicodeSpace(dropPrefix(toLower(*host), "www.")));
  }
  std::string_view s = TrimUnicodeSpace(url);
  s = dropPrefix(dropPrefix(s, "https://"), "http://");
  s = s.substr(0, s.find_first_of("/?"));
  return std::string(TrimUnicodeSpace(dropPrefix(toLower(s), "www.")));
}

std::string buildSearchTitle(std::string_view query) {
  if (query.empty()) return "Web search";
  // 45 characters plus three dots make 48, so a shortened query is no longer than the longest one
  // shown whole. Counting code points keeps a multi-byte character from being split.
  std::string shown = ai::runeCount(query) <= 48 ? std::string(query) : std::string(ai::firstRunes(query, 45)) + "...";
  return "Search results for \"" + shown + "\"";
}

std::string fallbackTitle(std::string_view title, std::string_view query, std::string_view url) {
  if (std::string_view t = TrimUnicodeSpace(title); !t.empty()) return std::string(t);
  // The search title is never empty, so the host is reached only when there is no query.
  if (!query.empty()) return buildSearchTitle(query);
  if (std::string host = extractHostFromURL(url); !host.empty()) return host;
  return "Web result";
}

std::string fallbackSource(std::string_view source, std::string_view url) {
  if (std::string_view s = TrimUnicodeSpace(source); !s.empty()) return toLower(s);
  return extractHostFromURL(url);
}

}  // namespace quorvane::webresolver
