/*
 * Supplies what a gateway exchange needs: the identity values, the request JSON, the POST and the
 * decoding of the reply. Failures come back as values, and postJSON also tells a bad URL from a
 * failed transfer so that callers can word them differently. GatewayIdentity guards its providers
 * with a mutex but runs them outside it, and makes its fallback key only when one is first needed.
 */
#include "ai/gateway.h"

#include <algorithm>
#include <array>
#include <memory>

#include "ai/text.h"
#include "common/log.h"
#include "common/random.h"
#include "common/url.h"

namespace quorvane::ai {

void to_json(OrderedJson& j, const Message& m) { j = OrderedJson{{"role", m.Role}, {"content", m.Content}}; }

// OrderedJson writes keys in the order they are first assigned, so the statement order below is
// the wire order. A new key has to be added to both branches, at its sorted place in the first.
OrderedJson gatewayRequestJson(const GatewayRequest& request, KeyOrder order) {
  OrderedJson j = OrderedJson::object();
  auto token = [&] {
    if (!request.AuthToken.empty()) j["authToken"] = request.AuthToken;
  };
  if (order == KeyOrder::kAlphabetical) {
    token();
    j["clientVersion"] = request.ClientVersion;
    j["messages"] = request.Messages;
    j["requestType"] = request.RequestType;
    j["usageKey"] = request.UsageKey;
  } else {
    j["messages"] = request.Messages;
    token();
    j["usageKey"] = request.UsageKey;
    j["requestType"] = request.RequestType;
    j["clientVersion"] = request.ClientVersion;
  }
  return j;
}

// Parse errors pass through unchanged. Arrays and strings are valid JSON but are still refused,
// since the lookups below need an object.
Expected<GatewayResponse> decodeGatewayResponse(std::string_view body) {
  Expected<Json> parsed = ParseJson(body);
  if (!parsed) return Fail(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return Fail("reply is not a JSON object");
  GatewayResponse out;
  // A null value reads as absent.
  auto field = [&](const char* key, auto& target, bool (Json::*is)() const noexcept) -> Status {
    auto it = j.find(key);
    // The target keeps its default, so "{}" decodes to Success false and three empty strings.
    if (it == j.end() || it->is_null()) return {};
    // Checked before get_to, which would throw on a mismatched type instead of giving an error
    // value.
    if (!((*it).*is)()) return Fail(fmt::format("reply field \"{}\" has the wrong type", key));
    it->get_to(target);
    return {};
  };
  if (auto st = field("success", out.Success, &Json::is_boolean); !st) return Fail(st.error());
  if (auto st = field("response", out.Response, &Json::is_string); !st) return Fail(st.error());
  if (auto st = field("error", out.Error, &Json::is_string); !st) return Fail(st.error());
  if (auto st = field("message", out.Message, &Json::is_string); !st) return Fail(st.error());
  return out;
}

std::string generateFallbackUsageKey() {
  std::array<std::uint8_t, 16> bytes{};
  if (SecureRandom(bytes)) return "guest-" + HexEncode(bytes);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // Shorter than the random form: 6 characters and 19 digits for present-day times, against 6 and
  // 32.
  return "guest-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// Both change under one lock. A resolve call that has already copied the old provider still runs
// it, so whatever a provider captures must outlive such calls.
void GatewayIdentity::SetProviders(Provider token, Provider usageKey) {
  MutexLock lock(mu_);
  token_ = std::move(token);
  usageKey_ = std::move(usageKey);
}

std::string GatewayIdentity::resolveUsageKey() {
  Provider provider;
  {
    MutexLock lock(mu_);
    // Copied under the lock and called after it is released, so a slow provider blocks nobody and
    // one that calls back into this object does not deadlock.
    provider = usageKey_;
  }
  if (provider) {
    // The trimmed view points into the provider's temporary string, so it is copied within the
    // same statement.
    std::string key(TrimUnicodeSpace(provider()));
    if (!key.empty()) return key;
  }
  // Concurrent first callers wait here until the key is written, which is why the read below needs
  // no lock. Later provider changes do not replace the key.
  std::call_once(fallbackOnce_, [this] { fallbackUsageKey_ = generateFallbackUsageKey(); });
  return fallbackUsageKey_;
}

std::string GatewayIdentity::resolveAuthToken() {
  Provider provider;
  {
    MutexLock lock(mu_);
    provider = token_;
  }
  return provider ? std::string(TrimUnicodeSpace(provider())) : std::string();
}

std::expected<http::Response, PostFailure> postJSON(const std::string& url, const std::string& body,
                                                    std::chrono::milliseconds timeout,
                                                    std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto fail = [](PostStage stage, Error cause) { return std::unexpected(PostFailure{stage, std::move(cause)}); };
  if (Expected<url::Parts> parsed = url::Parse(url); !parsed) {
    return fail(PostStage::kCreate, Error(fmt::format("parse {}: {}", log::Quote(url), parsed.error())));
  } else if (parsed->scheme != "http" && parsed->scheme != "https") {
    return fail(PostStage::kCreate, Error(fmt::format("parse {}: Unsupported URL scheme", log::Quote(url))));
  }

  // The tighter of the client time-out and the caller's deadline bounds the request.
  auto limit = timeout;
  bool deadlineBinds = false;
  if (deadline) {
    // The cast drops fractions, so 0.9 ms left counts as zero and nothing is sent.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return fail(PostStage::kSend, Error("request deadline exceeded"));
    if (left < limit) {
      limit = left;
      // With a time-out of 30000 ms and 1200 ms left, the limit becomes 1200 and a time-out is
      // then reported as the deadline.
      deadlineBinds = true;
    }
  }
  http::Client client({.timeout = limit});
  Expected<http::Response> reply = client.Post(url, {{"Content-Type", "application/json"}}, body);
  if (!reply) {
    // When the client's own time-out was the tighter one, its error is passed on as it is.
    if (deadlineBinds && reply.error().Is(http::ErrTimeout)) {
      return fail(PostStage::kSend, Error("request deadline exceeded"));
    }
    return fail(PostStage::kSend, reply.error());
  }
  return std::move(*reply);
}

}  // namespace quorvane::ai
