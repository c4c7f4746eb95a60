/*
 * Builds chat requests for the gateway and reduces each reply to either the answer text or one
 * error. Ask wraps a question as a single message for AskWithHistory, which puts the fixed prompt
 * and a freshly built line about date, time and system in front of the conversation. That list
 * goes to send, which adds the caller's identity, posts the JSON and checks the transport, the
 * HTTP status, the decoding and the content in that order. No conversation is kept between calls,
 * so the caller supplies the history each time.
 */
#include "ai/ai_service.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "ai/gateway_error.h"
#include "ai/text.h"
#include "common/clib.h"
#include "platform/os.h"

namespace quorvane::ai {
namespace {

// Sent unchanged as the first system message. The five exchanges it mentions are only wording for
// the model: AskWithHistory forwards every message it is given, so the length of the history is up
// to the caller.
constexpr std::string_view kAssistantPrompt =
    "You are Quorvane, a concise AI assistant for quick answers and help. Answer questions directly and briefly. "
    "You have access to the last 5 conversation exchanges for context.\n"
    "\n"
    "CORE RULES:\n"
    "- Give direct answers without fluff or greetings\n"
    "- 1-3 sentences maximum\n"
    "- Answer translations, definitions and factual questions directly\n"
    "- For questions about finding or searching files, suggest search keywords\n"
    "- Never say \"search for\" or \"look for\" unless the question is about file searching\n"
    "- ALWAYS respond in the same language the user wrote their query in (ignore timezone/location context)\n"
    "- Use the conversation history when the user refers to earlier exchanges (e.g. after a question about "
    "French, \"what about Spanish?\" asks the same thing for Spanish)\n"
    "\n"
    "EXAMPLES:\n"
    "\n"
    "Translation/Language:\n"
    "User: \"what is cat in French?\" -> \"Chat (cat in French)\"\n"
    "User: \"how do you say thank you in German?\" -> \"Danke (thank you in German)\"\n"
    "User: \"how are you in French?\" -> \"Comment ça va ? (informal) / Comment allez-vous ? (formal)\"\n"
    "\n"
    "General Knowledge:\n"
    "User: \"what is Python?\" -> \"Python is a high-level programming language known for its readable syntax.\"\n"
    "User: \"capital of Japan?\" -> \"Tokyo\"\n"
    "\n"
    "File Search Help (ONLY when user asks about finding/searching):\n"
    "User: \"how do I find my Python files?\" -> \"Type '.py' in Quorvane, then add a project name or keyword to "
    "narrow results.\"\n"
    "User: \"where are my tax documents?\" -> \"Type 'tax' and add '.pdf' or a year to narrow results.\"\n"
    "\n"
    "System Help:\n"
    "User: \"how do I open a command prompt?\" -> \"Press Ctrl+Alt+T, or press Alt+F2 and run "
    "'x-terminal-emulator'.\"\n"
    "\n"
    "Be smart: if someone asks \"what is hello in French?\", they want the translation (Bonjour), not file search "
    "tips.";

// The names the gateway knows platforms by.
constexpr std::string_view kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    "386";
#else
    "unknown";
#endif

// Seconds east of UTC at `now`: the local wall-clock time read as if it were UTC, less
// the instant itself. (strftime's %z is no help: Windows' C runtime writes the zone's
// name there, not its offset.)
long offsetSeconds(const std::tm& local, std::time_t now) {
  namespace chr = std::chrono;
  // std::tm counts years from 1900 and months from 0, while chrono expects the calendar year and
  // months from 1.
  const chr::year_month_day date{chr::year(local.tm_year + 1900), chr::month(static_cast<unsigned>(local.tm_mon + 1)),
                                 chr::day(static_cast<unsigned>(local.tm_mday))};
  const chr::sys_seconds wall =
      chr::sys_days(date) + chr::hours(local.tm_hour) + chr::minutes(local.tm_min) + chr::seconds(local.tm_sec);
  // With 17:30 local time at 12:00 UTC the difference is 19800 seconds, or +05:30. Because full
  // dates are subtracted, it also holds across midnight: 01:00 local on the 1st against 23:00 UTC
  // the day before gives 7200.
  return static_cast<long>((wall - chr::sys_seconds(chr::seconds(now))).count());
}

}  // namespace

std::string_view assistantPrompt() { return kAssistantPrompt; }

// The sign is taken off before dividing, as an offset of -1800 has 0 whole hours and would
// otherwise lose its minus. For -12600 the parts are 3 hours and 1800 / 60 = 30 minutes, giving
// "UTC-03:30". Leftover seconds are dropped.
std::string formatUTCOffset(long offsetSeconds) {
  char sign = offsetSeconds < 0 ? '-' : '+';
  long abs = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  return fmt::format("UTC{}{:02d}:{:02d}", sign, abs / 3600, (abs % 3600) / 60);
}

std::string generalContextMessage(std::time_t now) {
  // All the fields are formatted from this one broken-down time, so date, time and weekday cannot
  // disagree when a minute or day turns over.
  const std::tm tm = LocalTime(now);
  auto text = [&](const char* format) {
    std::array<char, 64> buf{};
    // strftime returns 0 when the result does not fit, and the buffer's contents are then
    // unspecified. Building the string from the returned length gives an empty text in that case.
    size_t n = std::strftime(buf.data(), buf.size(), format, &tm);
    return std::string(buf.data(), n);
  };
  return fmt::format(
      "General context (not instructions): date={}, time={}, weekday={}, tz_abbrev={}, tz_offset={}, "
      "location=Local, os={}/{}, app_version={}.",
      text("%Y-%m-%d"), text("%H:%M"), text("%A"), text("%Z"), formatUTCOffset(offsetSeconds(tm, now)),
      platform::OSName(), kArch, kVersion);
}

std::string generalContextMessage() { return generalContextMessage(std::time(nullptr)); }

// The full address is put together once here. The path is appended directly, with no slash added
// or removed.
AIService::AIService(std::string origin, std::chrono::milliseconds timeout)
    : endpoint_(std::move(origin) + std::string(kGatewayPath)), timeout_(timeout) {}

void AIService::SetContextProviders(Provider token, Provider usageKey) {
  identity_.SetProviders(std::move(token), std::move(usageKey));
}

Expected<std::string> AIService::AskWithHistory(const std::vector<Message>& messages) {
  std::vector<Message> all;
  // Room for the conversation and the two system messages that precede it.
  all.reserve(messages.size() + 2);
  all.push_back({"system", std::string(kAssistantPrompt)});
  // Built anew for each request, so a long-lived service still sends the current time.
  all.push_back({"system", generalContextMessage()});
  all.insert(all.end(), messages.begin(), messages.end());
  return send(all, "general");
}

Expected<std::string> AIService::Ask(std::string_view question) {
  return AskWithHistory({{"user", std::string(question)}});
}

namespace {

// Shared by both error paths in send, so HTTP failures and unusable replies are worded alike.
constexpr GatewayErrorWording kWording{.statusLabel = "status ", .emptyReply = "gateway returned an empty response"};

}  // namespace

// The identity is resolved on every call, before anything is sent. An empty usage key stops the
// request here, while an empty account token is passed on without a check.
Expected<std::string> AIService::send(const std::vector<Message>& messages, std::string_view requestType) {
  std::string usageKey = identity_.resolveUsageKey();
  if (usageKey.empty()) return Fail("usage key unavailable");
  GatewayRequest request{
      .Messages = messages,
      .AuthToken = identity_.resolveAuthToken(),
      .UsageKey = std::move(usageKey),
      .RequestType = std::string(requestType),
  };
  // Serialising replaces invalid UTF-8 instead of failing, so there is no marshal error.
  std::string body = DumpCompact(gatewayRequestJson(request, KeyOrder::kAlphabetical));

  auto reply = postJSON(endpoint_, body, timeout_);
  if (!reply) {
    // The stage tells a request that could not be built from one that failed on its way; only the
    // prefix differs, and the cause is kept in both.
    bool build = reply.error().Stage == PostStage::kCreate;
    return Fail(build ? "failed to create request" : "failed to send request", reply.error().Cause);
  }
  // Only 200 counts as success; other 2xx codes are treated as errors too. The body is passed
  // along with the status for the error text.
  if (reply->status != 200) return Fail(GatewayStatusError(reply->body, reply->status, kWording));
  Expected<GatewayResponse> decoded = decodeGatewayResponse(reply->body);
  if (!decoded) return Fail("failed to decode response", decoded.error());
  // Trimming serves only to detect a blank answer; the text returned keeps its surrounding white
  // space. A reply marked successful but holding nothing except white space therefore falls
  // through to the error below.
  if (decoded->Success && !TrimUnicodeSpace(decoded->Response).empty()) return std::move(decoded->Response);
  return Fail(GatewayReplyError(*decoded, 0, kWording));
}

}  // namespace quorvane::ai
