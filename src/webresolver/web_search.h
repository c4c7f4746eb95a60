#pragma once
// Web mode: turns free text into one page to open. Always answers with a usable
// URL — the gateway's confident pick when asked for, else a localised search — and
// owns the bound operations ResolveWebQuery and GetUserLocale.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "ai/locale.h"
#include "common/json.h"
#include "webresolver/resolver.h"

namespace quorvane::webresolver {

struct WebResolveResponse {
  std::string Query{};  // trimmed
  std::string URL{};    // the page to open
  std::string Title{};
  std::string Summary{};
  double Confidence = 0;  // the AI's when its page is used; 1 for the home page
  std::string Source{};   // host shown beside the title
  std::string SearchURL{};
  std::string Locale{};
  bool FromAI = false;
  std::string Error{};  // why AI resolution failed; omitted from JSON when empty

  bool operator==(const WebResolveResponse&) const = default;
};
void to_json(OrderedJson& j, const WebResolveResponse& r);
void to_json(Json& j, const WebResolveResponse& r);

// The gateway's page is used only at or above this confidence.
inline constexpr double kMinConfidence = 0.55;

class WebSearch {
 public:
  // `resolver` may be null (AI resolution then reports "web resolver unavailable").
  // `deadline` bounds each AI resolution and is shorter than the resolver's own
  // time-out so that a slow gateway ends with a deadline error.
  WebSearch(std::shared_ptr<Resolver> resolver, std::shared_ptr<ai::UserLocale> locale,
            std::chrono::milliseconds deadline = std::chrono::seconds(12));

  // Never fails; problems are reported in Error.
  WebResolveResponse ResolveWebQuery(std::string_view query, bool useAI);
  // The user's locale tag, never empty.
  std::string GetUserLocale();

 private:
  const std::shared_ptr<Resolver> resolver_;
  const std::shared_ptr<ai::UserLocale> locale_;
  const std::chrono::milliseconds deadline_;
};

}  // namespace quorvane::webresolver
