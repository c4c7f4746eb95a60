/*
 * Sends a query to the AI gateway with a fixed prompt and reduces the free-form answer to a Result
 * whose fields keep their promised ranges. Resolve checks its inputs and the usage key before any
 * network traffic, then peels the reply in layers: transport, HTTP status, gateway wrapper, answer
 * text. parseResolverAnswer handles the last layer by cutting out the JSON, type-checking its keys
 * and normalising each field. The model's obedience to the prompt is not relied on: a URL that
 * fails the checks becomes empty, while malformed JSON or a wrongly typed key fails the whole
 * answer.
 */
#include "webresolver/resolver.h"

#include <algorithm>

#include "ai/gateway_error.h"
#include "ai/locale.h"
#include "ai/text.h"
#include "common/url.h"

namespace quorvane::webresolver {

using ai::toLower;

namespace {

// The keys named in this schema are the ones decodeResult looks up, so the two must change
// together. An empty "url" is a valid answer meaning that no page was chosen, not an error.
constexpr std::string_view kResolverPrompt =
    "You are Quorvane Web Resolver, an assistant that finds the single most relevant web page for a user query.\n"
    "Return ONLY a compact JSON object, no markdown, no commentary. The schema is:\n"
    "{\"url\":\"\",\"title\":\"\",\"summary\":\"\",\"confidence\":0.0,\"source\":\"\"}\n"
    "Rules:\n"
    "- \"url\" must be an HTTPS link to the best official or primary page; add a trailing slash only if the site "
    "requires it.\n"
    "- \"title\" is a concise human-readable label of at most 60 characters.\n"
    "- \"summary\" is at most 40 words, plain text, no newlines.\n"
    "- \"confidence\" is a float between 0 and 1 indicating how certain you are; use 0 when unsure.\n"
    "- \"source\" is the hostname of the url (no scheme, no path); empty if the url is empty.\n"
    "- When uncertain, or when several results seem equally likely, set \"url\" to \"\" and \"confidence\" to 0 so "
    "the app can fall back to normal search.\n"
    "- Prefer official documentation over secondary sources and respect brand capitalisation.\n"
    "- If the query mentions a site (for example reddit, github or wikipedia), choose the best matching page on "
    "that site.\n"
    "- Never invent urls. Never return relative paths.";

// Plain range checks keep the result independent of the C locale and reject the bytes of
// multi-byte UTF-8 characters.
bool asciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

// The scheme of "scheme:rest" in lower case; empty when the text does not start with
// one. "host:443/path" is a host and port, not a scheme.
std::string schemeOf(std::string_view url) {
  if (url.empty() || !asciiAlpha(url[0])) return "";
  size_t i = 1;
  while (i < url.size() &&
         (asciiAlpha(url[i]) || asciiDigit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  // The scan stops at the first character a scheme cannot contain, so "example.com/a:b" ends at
  // the slash and has no scheme.
  if (i == url.size() || url[i] != ':') return "";
  if (i + 1 < url.size() && asciiDigit(url[i + 1])) return "";
  return toLower(url.substr(0, i));
}

// True when an https URL parses, names a host and carries no user credentials.
bool openableURL(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  // A URL parser reads "https:///path" as host "path"; a host must follow the scheme.
  if (url.size() <= kScheme.size() || std::string_view("/\\?#").find(url[kScheme.size()]) != std::string_view::npos) {
    return false;
  }
  Expected<url::Parts> parts = url::Parse(url);
  return parts && !parts->user && !parts->password && !parts->host.empty();
}

// The reply's JSON object as a Result, keys type-checked; unknown keys are ignored
// and a null reads as absent.
Expected<Result> decodeResult(std::string_view text) {
  Expected<Json> parsed = ParseJson(text);
  if (!parsed) return Fail(parsed.error());
  if (!parsed->is_object()) return Fail("not a JSON object");
  Result out;
  // The four text keys share one check. A missing key leaves its field at the default, so "{}"
  // decodes to an empty Result with confidence 0.
  for (auto [key, target] : {std::pair{"url", &out.URL}, std::pair{"title", &out.Title},
                             std::pair{"summary", &out.Summary}, std::pair{"source", &out.Source}}) {
    auto it = parsed->find(key);
    if (it == parsed->end() || it->is_null()) continue;
    if (!it->is_string()) return Fail(fmt::format("\"{}\" is not a string", key));
    *target = it->get<std::string>();
  }
  if (auto it = parsed->find("confidence"); it != parsed->end() && !it->is_null()) {
    // Integers count as numbers too, so 1 is accepted as 1.0; the range is enforced later, in
    // parseResolverAnswer.
    if (!it->is_number()) return Fail("\"confidence\" is not a number");
    out.Confidence = it->get<double>();
  }
  return out;
}

constexpr ai::GatewayErrorWording kWording{
    .statusLabel = "", .emptyReply = "empty resolver response", .statusForEmptyReply = true};

}  // namespace

std::string_view resolverPrompt() { return kResolverPrompt; }

std::string extractJSONBlock(std::string_view text) {
  constexpr std::string_view kFence = "```";
  if (size_t open = text.find(kFence); open != std::string_view::npos) {
    size_t start = open + kFence.size();
    // Skips the language tag so that it does not end up in front of the JSON: for "```json" the
    // content starts at offset 3 + 4 = 7 from the fence.
    if (text.substr(start).starts_with("json")) start += 4;
    if (size_t close = text.find(kFence, start); close != std::string_view::npos) {
      return std::string(TrimUnicodeSpace(text.substr(start, close - start)));
    }
  }
  // Also reached when a fence is opened but never closed; the fence marks then stay in the text.
  return std::string(TrimUnicodeSpace(text));
}

std::string normalizeURL(std::string_view url) {
  std::string_view s = TrimUnicodeSpace(url);
  if (s.empty()) return "";
  std::string out;
  if (std::string scheme = schemeOf(s); scheme.empty()) {
    out = "https://" + std::string(s);
  } else if (scheme == "http" || scheme == "https") {
    // Skips the scheme and its colon but keeps the slashes; "http:example.com" lacks them and is
    // refused.
    std::string_view rest = s.substr(scheme.size() + 1);
    if (!rest.starts_with("//")) return "";
    out = "https:" + std::string(rest);
  } else {
    return "";
  }
  return openableURL(out) ? out : "";
}

std::string normalizeSource(std::string_view source, std::string_view url) {
  std::string_view u = TrimUnicodeSpace(url);
  if (u.starts_with("https://")) u.remove_prefix(8);
  u = u.substr(0, u.find('/'));
  u = u.substr(0, u.find('?'));
  std::string host = toLower(u);
  std::string given = toLower(TrimUnicodeSpace(source));
  if (given.empty() || host.empty()) return host;
  // The label shown beside a page must not name another site than the one opened.
  std::string_view bare = std::string_view(host).substr(0, host.find(':'));
  // For host "docs.example.com:8443", bare is "docs.example.com". A given "example.com" is kept
  // because bare ends with ".example.com"; "ample.com" is not, because the added dot demands a
  // whole label, and the host is returned instead.
  if (given == host || given == bare || (bare.size() > given.size() && bare.ends_with("." + given))) return given;
  return host;
}

// Counts code points rather than bytes, so the cut cannot split a UTF-8 character. Exactly 220
// pass unchanged; 221 are cut to 220, and trimming again avoids a space before the ellipsis.
std::string limitSummary(std::string_view summary) {
  if (ai::runeCount(summary) <= 220) return std::string(summary);
  return std::string(TrimUnicodeSpace(ai::firstRunes(summary, 220))) + "…";
}

Resolver::Resolver(std::string origin, std::chrono::milliseconds timeout)
    : endpoint_(std::move(origin) + std::string(ai::kGatewayPath)), timeout_(timeout) {}

void Resolver::SetContextProviders(Provider token, Provider usageKey) {
  identity_.SetProviders(std::move(token), std::move(usageKey));
}

Expected<Result> Resolver::Resolve(Clock::time_point deadline, std::string_view query, std::string_view locale) {
  std::string_view q = TrimUnicodeSpace(query);
  if (q.empty()) return Fail("empty query");
  std::string_view loc = TrimUnicodeSpace(locale);
  if (loc.empty()) loc = ai::kDefaultLocale;
  std::string usageKey = identity_.resolveUsageKey();
  // The usage key is mandatory, whereas the auth token below is passed on without a check. This
  // test must come before the key is moved into the request.
  if (usageKey.empty()) return Fail("usage key unavailable");

  ai::GatewayRequest request{
      .Messages = {{"system", std::string(kResolverPrompt)},
                   {"user", fmt::format("User locale: {}\nQuery: {}\nReturn ONLY the JSON object described in the "
                                        "instructions.",
                                        loc, q)}},
      .AuthToken = identity_.resolveAuthToken(),
      .UsageKey = std::move(usageKey),
      .RequestType = "web",
  };
  // Serialising replaces invalid UTF-8 instead of failing, so there is no marshal error.
  std::string body = DumpCompact(ai::gatewayRequestJson(request, ai::KeyOrder::kDeclared));

  // Both limits go along: timeout_ is fixed per Resolver, while the deadline belongs to this call.
  auto reply = ai::postJSON(endpoint_, body, timeout_, deadline);
  if (!reply) {
    bool build = reply.error().Stage == ai::PostStage::kCreate;
    return Fail(build ? "build request failed" : "gateway request failed", reply.error().Cause);
  }
  // The status is tested before the body is decoded, so an error page that is not JSON is reported
  // by its status rather than as a decoding failure.
  if (reply->status != 200) return Fail(ai::GatewayStatusError(reply->body, reply->status, kWording));
  Expected<ai::GatewayResponse> wrapper = ai::decodeGatewayResponse(reply->body);
  if (!wrapper) return Fail("decode gateway wrapper failed", wrapper.error());
  // This view refers to text held by wrapper, which must stay alive until the answer is parsed.
  std::string_view response = TrimUnicodeSpace(wrapper->Response);
  // A reply with status 200 can still report failure or carry only blanks; both end here.
  if (!wrapper->Success || response.empty()) return Fail(ai::GatewayReplyError(*wrapper, 0, kWording));

  Expected<Result> result = parseResolverAnswer(response);
  if (!result) return Fail("parse resolver json failed", result.error());
  return result;
}

Expected<Result> parseResolverAnswer(std::string_view answer) {
  Expected<Result> result = decodeResult(extractJSONBlock(answer));
  if (!result) return result;
  // The URL must be normalised before the source, which is compared with its host. If the URL is
  // refused, the source becomes empty as well.
  result->URL = normalizeURL(result->URL);
  result->Source = normalizeSource(result->Source, result->URL);
  result->Title = std::string(TrimUnicodeSpace(result->Title));
  result->Summary = limitSummary(TrimUnicodeSpace(result->Summary));
  // Out-of-range values are pulled to the nearest bound instead of failing the answer: 1.7 becomes
  // 1 and -0.2 becomes 0.
  result->Confidence = std::clamp(result->Confidence, 0.0, 1.0);
  return result;
}

}  // namespace quorvane::webresolver
