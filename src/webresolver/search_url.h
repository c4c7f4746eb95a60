#pragma once
// Locale-aware Google web search: the domain for the user's region, the search and
// home page URLs, and the labels shown for a page.

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::webresolver {

// The subtags of a loosely written locale ("de_DE.UTF-8" gives de, DE); none for
// text without any.
std::vector<std::string> splitLocale(std::string_view locale);
// The first subtag, lower-cased; empty when there is none.
std::string extractLanguageCode(std::string_view locale);
// The last two-letter subtag after the first, as written; empty when there is none.
std::string extractRegionCode(std::string_view locale);
// "google.co.uk" for a British locale, "google.com" for regions without their own.
std::string googleDomainForLocale(std::string_view locale);

// https://www.<domain>/search?hl=<lang>&q=<query>, form-encoded; the home page
// when the query is blank.
std::string buildGoogleSearchURL(std::string_view locale, std::string_view query);
// https://www.<domain>/ with ?hl=<lang> when the locale has a language.
std::string buildGoogleHomeURL(std::string_view locale);

// The lower-case host (with an explicit port) without a leading "www."; for text
// that is not a URL, the part before the first "/" or "?" after any http(s) scheme.
std::string extractHostFromURL(std::string_view url);
// "Search results for \"<query>\"", the query cut to 45 characters and "..." when
// longer than 48; "Web search" for an empty query.
std::string buildSearchTitle(std::string_view query);
// The first non-empty of: the trimmed title, the search title of the query, the
// URL's host, "Web result".
std::string fallbackTitle(std::string_view title, std::string_view query, std::string_view url);
// The trimmed source lower-cased, else the URL's host.
std::string fallbackSource(std::string_view source, std::string_view url);

// application/x-www-form-urlencoded: unreserved characters kept, space as "+",
// everything else as %XX.
std::string formEncode(std::string_view text);

}  // namespace quorvane::webresolver
