/*
 * Turns a query into one page to open, with a Google search as the fallback. ResolveWebQuery fills
 * in the locale, the trimmed query and the search URL first, then takes one of three routes: the
 * home page for an empty query, the resolver's page if it is confident enough, or the search page.
 */
#include "webresolver/web_search.h"

#include "ai/text.h"
#include "webresolver/search_url.h"

namespace quorvane::webresolver {
namespace {

// One body serves both JSON types. With OrderedJson the keys keep this order, and an error comes
// last.
template <class J>
void toJson(J& j, const WebResolveResponse& r) {
  j = J{{"query", r.Query},           {"url", r.URL},       {"title", r.Title},         {"summary", r.Summary},
        {"confidence", r.Confidence}, {"source", r.Source}, {"searchUrl", r.SearchURL}, {"locale", r.Locale},
        {"fromAI", r.FromAI}};
  if (!r.Error.empty()) j["error"] = r.Error;
}

}  // namespace

void to_json(OrderedJson& j, const WebResolveResponse& r) { toJson(j, r); }
void to_json(Json& j, const WebResolveResponse& r) { toJson(j, r); }

WebSearch::WebSearch(std::shared_ptr<Resolver> resolver, std::shared_ptr<ai::UserLocale> locale,
                     std::chrono::milliseconds deadline)
    : resolver_(std::move(resolver)), locale_(std::move(locale)), deadline_(deadline) {}

std::string WebSearch::GetUserLocale() { return locale_ ? locale_->Get() : std::string(ai::kDefaultLocale); }

WebResolveResponse WebSearch::ResolveWebQuery(std::string_view query, bool useAI) {
  WebResolveResponse r;
  r.Locale = GetUserLocale();
  r.Query = std::string(TrimUnicodeSpace(query));
  // Needs the locale and the trimmed query, so both are set before it.
  r.SearchURL = buildGoogleSearchURL(r.Locale, r.Query);

  // Leaves Summary, Confidence and FromAI at their defaults, so nothing from a rejected answer
  // shows through.
  auto useSearch = [&] {
    r.URL = r.SearchURL;
    r.Title = buildSearchTitle(r.Query);
    r.Source = extractHostFromURL(r.SearchURL);
  };

  if (r.Query.empty()) {
    r.URL = buildGoogleHomeURL(r.Locale);
    r.Title = "Google";
    r.Source = extractHostFromURL(r.URL);
    r.Confidence = 1;
    return r;
  }
  if (!useAI || !resolver_) {
    useSearch();
    // Only a caller who asked for AI is told that it is missing.
    if (useAI) r.Error = "web resolver unavailable";
    return r;
  }
  Expected<Result> result = resolver_->Resolve(Resolver::Clock::now() + deadline_, r.Query, r.Locale);
  if (!result) {
    useSearch();
    r.Error = result.error().Text();
  } else if (!result->URL.empty() && result->Confidence >= kMinConfidence) {
    r.URL = result->URL;
    r.Title = fallbackTitle(result->Title, r.Query, result->URL);
    r.Summary = result->Summary;
    r.Confidence = result->Confidence;
    r.Source = fallbackSource(result->Source, result->URL);
    r.FromAI = true;
  } else {
    // An empty URL or low confidence is a normal outcome, so Error stays empty.
    useSearch();
  }
  return r;
}

}  // namespace quorvane::webresolver
