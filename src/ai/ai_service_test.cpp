/*
 * Exercises the gateway client end to end against a FakeGateway, then the helpers that build the
 * context message. The usual pattern is to script the reply, build an AIService on the gateway's
 * origin, ask, and then inspect the answer or the recorded requests. The cases cover the JSON that
 * goes out, how status and body become an answer or an error text, and exchanges that break before
 * a whole reply arrives. The last test changes the process-wide TZ variable, so it relies on
 * TimeZone to put it back.
 */
#include "ai/ai_service.h"

#include <cstdlib>
#include <ctime>
#include <optional>

#include <gtest/gtest.h>

#include "ai/testing/fake_gateway.h"
#include "common/testing/scoped_env.h"
#include "platform/os.h"

namespace quorvane::ai {
namespace {

using testing::FakeGateway;
using namespace std::chrono_literals;

// OrderedJson iterates in the order the keys were written, so comparing this list checks key order
// on the wire as well as which keys are present.
std::vector<std::string> keysOf(const OrderedJson& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(AIService, RequestCarriesPromptsContextAndIdentityInAlphabeticalKeyOrder) {
  FakeGateway gateway;
  gateway.Answer("Paris");
  AIService service(gateway.Origin());
  // The blanks around the token are deliberate: the body must carry "account-token", which shows
  // that provider values are trimmed before use.
  service.SetContextProviders([] { return " account-token "; }, [] { return "usage-1"; });

  auto answer =
      service.AskWithHistory({{"user", "capital of France?"}, {"assistant", "Paris"}, {"user", "and Italy?"}});
  // ASSERT rather than EXPECT, because the next line dereferences the answer and that is only
  // valid on success.
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(*answer, "Paris");

  auto requests = gateway.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.Method, "POST");
  EXPECT_EQ(req.Path, "/api/quorvane/ai");
  EXPECT_EQ(req.ContentType, "application/json");
  // The token travels inside the JSON body as "authToken", not as an HTTP header.
  EXPECT_FALSE(req.Headers.contains("Authorization"));

  OrderedJson body = req.Json();
  EXPECT_EQ(keysOf(body),
            (std::vector<std::string>{"authToken", "clientVersion", "messages", "requestType", "usageKey"}));
  EXPECT_EQ(body["authToken"], "account-token");
  EXPECT_EQ(body["clientVersion"], "1.0.2");
  EXPECT_EQ(body["requestType"], "general");
  EXPECT_EQ(body["usageKey"], "usage-1");
  const auto& messages = body["messages"];
  // Two system messages (assistant prompt, general context) come before the three history
  // messages, so the history starts at index 2 and its last question is at index 4.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(keysOf(messages[0]), (std::vector<std::string>{"role", "content"}));
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[0]["content"], assistantPrompt());
  EXPECT_EQ(messages[1]["role"], "system");
  // Only the fixed prefix can be compared, since the text after it holds the current date and
  // time.
  EXPECT_TRUE(messages[1]["content"].get<std::string>().starts_with("General context (not instructions): date="));
  EXPECT_EQ(messages[2]["content"], "capital of France?");
  EXPECT_EQ(messages[4]["role"], "user");
  EXPECT_EQ(messages[4]["content"], "and Italy?");
}

TEST(AIService, TokenIsSentOnlyWhenNotBlankAndUsageKeyFallsBack) {
  FakeGateway gateway;
  AIService service(gateway.Origin());
  ASSERT_TRUE(service.Ask("one"));  // no providers at all
  // Both values are blank once trimmed, so this call has to behave like the one without providers:
  // no "authToken" key at all, and the generated usage key.
  service.SetContextProviders([] { return "   "; }, [] { return " \n"; });
  ASSERT_TRUE(service.Ask("two"));

  auto requests = gateway.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The fallback key is random, so the test takes it from the first request and expects the second
  // to repeat it. That holds because an instance generates it once and keeps it.
  std::string first = requests[0].Json()["usageKey"];
  EXPECT_TRUE(first.starts_with("guest-")) << first;
  for (const auto& req : requests) {
    EXPECT_FALSE(req.Json().contains("authToken"));
    EXPECT_EQ(req.Json()["usageKey"], first);
  }
  EXPECT_EQ(requests[0].Json()["messages"][2], (OrderedJson{{"role", "user"}, {"content", "one"}}));
}

// One service handles the whole table, so a case also shows that an earlier failure leaves nothing
// behind that changes the next answer.
TEST(AIService, RepliesAndTheirErrors) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // the answer, or the error text
    bool ok;
  };
  // The rows pin the precedence. A decoded "error" beats "message", and an empty "error" counts as
  // absent. With neither, a 429 gets the rate limit text, while a 500 with "{}" is an empty
  // response. A body that does not decode on a failing status gives the status plus the trimmed
  // body, or the reason phrase when the body is blank, as with 502 and two spaces. A successful
  // answer keeps its outer blanks, but one made only of blanks is an error.
  const Case cases[] = {
      {200, R"({"success":true,"response":"  spaced answer \n"})", "  spaced answer \n", true},
      {200, R"({"success":true,"response":"   "})", "gateway returned an empty response", false},
      {200, R"({"success":true})", "gateway returned an empty response", false},
      {200, R"({"success":false,"response":"ignored","error":"quota exhausted"})", "quota exhausted", false},
      {200, R"({"success":false,"message":"try later"})", "try later", false},
      {200, R"({"success":false,"error":"","message":"second"})", "second", false},
      {429, "{}", "gateway rate limit exceeded", false},
      {429, "", "gateway error (status 429): Too Many Requests", false},
      {503, "upstream down\n", "gateway error (status 503): upstream down", false},
      {502, "  ", "gateway error (status 502): Bad Gateway", false},
      {500, R"({"error":"model crashed"})", "model crashed", false},
      {401, R"({"message":"sign in again"})", "sign in again", false},
      {500, "{}", "gateway returned an empty response", false},
      // A 429 that says why keeps the gateway's own words.
      {429, R"({"error":"daily limit reached"})", "daily limit reached", false},
  };
  FakeGateway gateway;
  AIService service(gateway.Origin());
  for (const Case& c : cases) {
    // The reply must be set before Ask, which blocks until the exchange is over.
    gateway.Reply(c.status, c.body);
    auto answer = service.Ask("q");
    if (c.ok) {
      ASSERT_TRUE(answer) << c.body << ": " << answer.error().Text();
      EXPECT_EQ(*answer, c.want);
    } else {
      // The assertion ends the test at the first case that wrongly succeeds, because error() has
      // no meaning on a successful result. The streamed body tells which row it was.
      ASSERT_FALSE(answer) << c.body;
      EXPECT_EQ(answer.error().Text(), c.want) << c.status << " " << c.body;
    }
  }
}

TEST(AIService, UndecodableSuccessReplyKeepsTheDecoderMessage) {
  FakeGateway gateway;
  gateway.Reply(200, "<html>oops</html>");
  AIService service(gateway.Origin());
  auto answer = service.Ask("q");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Text().starts_with("failed to decode response: invalid JSON")) << answer.error().Text();
  // The decoder's error must stay reachable as the cause, not only be pasted into the text.
  ASSERT_NE(answer.error().Cause(), nullptr);
}

TEST(AIService, TransportFailures) {
  {
    FakeGateway gateway;
    // With the reply held back, the 200 ms limit given to the service is what ends the exchange.
    // The time-out must still be recognisable through the wrapping text, hence the Is check.
    gateway.Hold();
    AIService service(gateway.Origin(), 200ms);
    auto answer = service.Ask("slow");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().Text().starts_with("failed to send request: ")) << answer.error().Text();
    EXPECT_TRUE(answer.error().Is(http::ErrTimeout)) << answer.error().Text();
  }
  {
    FakeGateway gateway;
    gateway.ReplyWith([](const httplib::Request&, httplib::Response& res) {
      // The handler announces 100 bytes but delivers only the 6 of {"succ before giving up, so the
      // client can tell from the length that the body is incomplete.
      res.set_content_provider(100, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("{\"succ", 6);
        return false;  // drop the connection mid-body
      });
    });
    AIService service(gateway.Origin());
    // A reply cut short is a failed exchange, never a decoded fragment.
    auto answer = service.Ask("cut");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().Text().starts_with("failed to send request: ")) << answer.error().Text();
  }
  std::string closedOrigin;
  {
    // The inner scope destroys the gateway and leaves only its origin string, so the request below
    // goes to an address where this gateway no longer listens.
    FakeGateway gone;
    closedOrigin = gone.Origin();
  }
  auto refused = AIService(closedOrigin).Ask("q");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("failed to send request: ")) << refused.error().Text();

  // The space in the host fails URL parsing before any connection is tried, which is why the
  // prefix is "create" here and "send" in the cases above.
  auto malformed = AIService("http://bad host").Ask("q");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().Text().starts_with("failed to create request: ")) << malformed.error().Text();
}

TEST(FormatUTCOffset, SignHoursAndMinutes) {
  // Offsets are seconds east of UTC: 19800 = 5 * 3600 + 30 * 60 gives +05:30. The -1800 row
  // matters because its hour part is zero, so the minus sign cannot come from formatting the
  // hours.
  const std::pair<long, const char*> cases[] = {
      {19800, "UTC+05:30"}, {-28800, "UTC-08:00"}, {0, "UTC+00:00"}, {-1800, "UTC-00:30"}, {20700, "UTC+05:45"},
  };
  for (auto [offset, want] : cases) EXPECT_EQ(formatUTCOffset(offset), want) << offset;
}

// Sets the process time zone for one test and restores it after.
class TimeZone {
 public:
  // The C runtime takes over a changed TZ reliably only through tzset, so it has to run after the
  // variable is set.
  explicit TimeZone(const char* tz) : env_(std::in_place, "TZ", tz) { tzset(); }
  ~TimeZone() {
    // The variable must be restored before tzset runs. Left to normal member destruction, it would
    // be restored only after this body, and the runtime would keep the test's zone for later
    // tests.
    env_.reset();
    tzset();
  }

 private:
  // Optional so that the destructor can end the override early, at a moment of its own choosing.
  std::optional<ScopedEnv> env_;
};

TEST(GeneralContextMessage, LocalTimeZoneAndPlatform) {
  // POSIX TZ strings count the offset westward, so "IST-5:30" is a zone 5:30 ahead of UTC.
  TimeZone tz("IST-5:30");
  // 2024-03-09 20:00 UTC is Sunday 01:30 in UTC+05:30.
  std::string msg = generalContextMessage(std::time_t{1710014400});
  const std::string os = std::string(platform::OSName()) + "/amd64";
  // Checked before the possible skip below, because this part does not depend on the zone's
  // abbreviation.
  EXPECT_NE(msg.find("tz_offset=UTC+05:30, location=Local, os=" + os + ","), std::string::npos) << msg;
  if (msg.find("tz_abbrev=IS,") != std::string::npos) {
    GTEST_SKIP() << "Wine's C runtime keeps only the first two letters of the zone name in TZ";
  }
  // The local date is already the 10th while UTC is still on the 9th, so a date or weekday taken
  // from UTC would fail here.
  EXPECT_EQ(msg,
            "General context (not instructions): date=2024-03-10, time=01:30, weekday=Sunday, tz_abbrev=IST, "
            "tz_offset=UTC+05:30, location=Local, os=" +
                os + ", app_version=1.0.2.");
}

}  // namespace
}  // namespace quorvane::ai
