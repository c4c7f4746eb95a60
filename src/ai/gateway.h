#pragma once
// The wire format of the maker's AI gateway, shared by the assistant client
// (AIService) and the web resolver: messages, the request body, the reply, the
// identity fields every request carries, and the one POST both clients make.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/thread_annotations.h"
#include "common/version.h"

namespace quorvane::ai {

// Path of the gateway endpoint on the service origin.
inline constexpr std::string_view kGatewayPath = "/api/quorvane/ai";

// One chat message. Role is "system", "user" or "assistant".
struct Message {
  std::string Role;
  std::string Content;

  bool operator==(const Message&) const = default;
};
void to_json(OrderedJson& j, const Message& m);

struct GatewayRequest {
  std::vector<Message> Messages;
  std::string AuthToken;  // written only when non-empty
  std::string UsageKey;
  std::string RequestType;              // "general" or "web"
  std::string ClientVersion{kVersion};  // the application version
};

// The assistant client writes the keys in alphabetical order, the web resolver in
// declaration order; both send exactly these keys.
enum class KeyOrder { kDeclared, kAlphabetical };
OrderedJson gatewayRequestJson(const GatewayRequest& request, KeyOrder order);

// The reply keys the clients read; others are ignored.
struct GatewayResponse {
  bool Success = false;
  std::string Response;
  std::string Error;
  std::string Message;
};
// Fails when the body is not a JSON object or a known key has the wrong type.
Expected<GatewayResponse> decodeGatewayResponse(std::string_view body);

// "guest-" and 32 lower-case hex digits of 16 secure random bytes; when the random
// source fails, "guest-" and the current Unix time in nanoseconds.
std::string generateFallbackUsageKey();

// The account token and usage key a client sends. Providers are set by the
// application and may be called from any thread; the fallback usage key is made at
// most once per instance and kept in memory only.
class GatewayIdentity {
 public:
  using Provider = std::function<std::string()>;

  // Replaces both providers; an empty function means "none".
  void SetProviders(Provider token, Provider usageKey);

  // The provider's trimmed key, or the fallback key when it gives none. Never empty
  // unless the fallback could not be made.
  std::string resolveUsageKey();
  // The provider's trimmed token; empty without a provider.
  std::string resolveAuthToken();

 private:
  Mutex mu_;
  Provider token_ QV_GUARDED_BY(mu_);
  Provider usageKey_ QV_GUARDED_BY(mu_);
  std::once_flag fallbackOnce_;
  std::string fallbackUsageKey_;  // written once under fallbackOnce_
};

// Why a POST failed before a reply arrived; the clients wrap these in their own texts.
enum class PostStage {
  kCreate,  // the URL is not a valid http(s) URL
  kSend,    // connecting, sending or receiving failed, or time ran out
};
struct PostFailure {
  PostStage Stage;
  quorvane::Error Cause;
};

// POSTs a JSON body with "Content-Type: application/json" as the only header the
// program sets. `timeout` bounds the whole exchange; an optional `deadline` ends
// it earlier with "request deadline exceeded". Any status is a reply.
std::expected<http::Response, PostFailure> postJSON(const std::string& url, const std::string& body,
                                                    std::chrono::milliseconds timeout,
                                                    std::optional<std::chrono::steady_clock::time_point> deadline = {});

}  // namespace quorvane::ai
