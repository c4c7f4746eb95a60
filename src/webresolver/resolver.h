#pragma once
// Asks the AI gateway for the single best web page for a query and turns its reply
// into a checked, normalised Result.

#include <chrono>
#include <string>
#include <string_view>

#include "ai/gateway.h"
#include "common/error.h"
#include "common/json.h"
#include "common/settings.h"

namespace quorvane::webresolver {

// The gateway's pick; also the JSON object it is asked to return.
struct Result {
  std::string URL;  // empty, or an https URL with a host
  std::string Title;
  std::string Summary;    // at most 220 characters plus "…"
  double Confidence = 0;  // 0…1
  std::string Source;     // lower-case host name, or empty

  bool operator==(const Result&) const = default;
};

class Resolver {
 public:
  using Provider = ai::GatewayIdentity::Provider;
  using Clock = std::chrono::steady_clock;

  // `origin` is the service origin without a trailing "/"; `timeout` bounds each
  // whole request.
  explicit Resolver(std::string origin = settings::ServiceURL(),
                    std::chrono::milliseconds timeout = std::chrono::seconds(14));

  // Sends the resolver prompt and the query (request type "web"). A request still
  // running at `deadline` fails with "gateway request failed: request deadline exceeded".
  // An empty locale means "en-US".
  Expected<Result> Resolve(Clock::time_point deadline, std::string_view query, std::string_view locale);

  // Replaces both providers (account token, anonymous usage key). Either may be empty.
  void SetContextProviders(Provider token, Provider usageKey);

 private:
  const std::string endpoint_;
  const std::chrono::milliseconds timeout_;
  ai::GatewayIdentity identity_;
};

// The fixed system prompt of the resolver.
std::string_view resolverPrompt();

// The gateway's answer text as a normalised Result: the JSON object (bare or in a
// fenced block) with type-checked keys, then every field normalised.
Expected<Result> parseResolverAnswer(std::string_view answer);

// The inside of the first ``` (or ```json) fenced block, trimmed; else the whole
// text, trimmed.
std::string extractJSONBlock(std::string_view text);

// An https URL: "http://" becomes "https://", a URL without a scheme gets one.
// Empty for anything that cannot be opened as a web page: another scheme
// ("javascript:", "ftp://"), user credentials, no host, or a malformed URL.
std::string normalizeURL(std::string_view url);

// The trimmed source lower-cased when it is the (normalised) URL's host or a parent
// domain of it; otherwise the URL's host, lower-cased. Empty for an empty URL.
std::string normalizeSource(std::string_view source, std::string_view url);

// Cut to 220 code points, trimmed, plus "…" when longer.
std::string limitSummary(std::string_view summary);

}  // namespace quorvane::webresolver
