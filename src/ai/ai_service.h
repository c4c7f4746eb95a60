#pragma once
// The client of the maker's AI gateway used by the assistant and the clipboard
// actions. One request, one complete answer; nothing is streamed, logged or retried.

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/gateway.h"
#include "common/error.h"
#include "common/settings.h"

namespace quorvane::ai {

class AIService {
 public:
  using Provider = GatewayIdentity::Provider;

  // `origin` is the service origin without a trailing "/"; `timeout` bounds each
  // whole request.
  explicit AIService(std::string origin = settings::ServiceURL(),
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Sends the assistant prompt and the general context as two system messages,
  // then `messages`, with request type "general". The answer is returned exactly as
  // the gateway wrote it, surrounding white space included.
  Expected<std::string> AskWithHistory(const std::vector<Message>& messages);
  // AskWithHistory with one user message.
  Expected<std::string> Ask(std::string_view question);

  // Replaces both providers (account token, anonymous usage key). Either may be empty.
  void SetContextProviders(Provider token, Provider usageKey);

 private:
  Expected<std::string> send(const std::vector<Message>& messages, std::string_view requestType);

  const std::string endpoint_;
  const std::chrono::milliseconds timeout_;
  GatewayIdentity identity_;
};

// The fixed system prompt of the assistant.
std::string_view assistantPrompt();

// "General context (not instructions): date=…, time=…, weekday=…, tz_abbrev=…,
// tz_offset=…, location=Local, os=<os>/<arch>, app_version=<kVersion>." for the local
// time `now` (the current time when omitted).
std::string generalContextMessage(std::time_t now);
std::string generalContextMessage();

// "UTC+05:30", "UTC-08:00", "UTC+00:00" for an offset east of UTC in seconds.
std::string formatUTCOffset(long offsetSeconds);

}  // namespace quorvane::ai
