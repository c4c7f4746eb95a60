// The stand-in must speak the protocol the real clients speak: these tests drive it
// with the launcher's own gateway clients.

#include "standin.h"

#include <thread>

#include <gtest/gtest.h>

#include "ai/assistant.h"
#include "webresolver/web_search.h"

namespace quorvane::standin {
namespace {

using namespace std::chrono_literals;

// Each test gets its own server and Standin, so faults set by one and requests recorded by it
// don't reach another.
class StandinTest : public ::testing::Test {
 protected:
  StandinTest() {
    standin.Install(server);
    // The port is chosen at bind time and origin() needs it, so binding happens here and not on
    // the server thread.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~StandinTest() override {
    // ControlledFaults can leave a slow request waiting after its client has given up. Shutdown
    // wakes it, so stop and join don't have to sit out the delay.
    standin.Shutdown();
    server.stop();
    thread.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  // A failed ASSERT leaves this helper but not the test that called it; the test is still marked
  // as failed.
  void control(const std::string& body) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Post("/standin/control", body, "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
  }

  // Must outlive server, whose handlers refer to it, so it is declared first and destroyed last of
  // the two.
  Standin standin;
  httplib::Server server;
  int port = 0;
  std::thread thread;
};

TEST_F(StandinTest, AnswersTheAssistantAndClipboardActions) {
  // The lookup answers de_DE for whatever name it is asked, so the result doesn't depend on the
  // locale of the machine running the test.
  auto locale = std::make_shared<ai::UserLocale>([](const char*) { return std::string("de_DE"); });
  ai::Assistant assistant(std::make_shared<ai::AIService>(origin()), locale);
  auto first = assistant.AskAI("what is cmake?");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, "**Stand-in answer:** you asked \"what is cmake?\".");
  auto second = assistant.AskAI("and make?");
  ASSERT_TRUE(second);
  EXPECT_NE(second->find("1 earlier exchange"), std::string::npos) << *second;

  auto translated = assistant.RunClipboardAI("1", "translate", ai::ClipboardContent{"Good morning", {}});
  ASSERT_TRUE(translated) << translated.error().Text();
  // The bracketed part is cut from the prompt between "into " and ". Respond", so this also pins
  // the wording of the client's translate prompt.
  EXPECT_EQ(translated->Result, "[Deutsch (Deutschland) (DE-DE)] Good morning");
  auto summary = assistant.RunClipboardAI("2", "summarize", ai::ClipboardContent{"One. Two! Three? Four.", {}});
  ASSERT_TRUE(summary);
  // Four sentences go in and three bullets come out: the summary stops after "Three?".
  EXPECT_EQ(summary->Result, "- One.\n- Two!\n- Three?\n");
}

TEST_F(StandinTest, ResolvesWebQueries) {
  auto locale = std::make_shared<ai::UserLocale>([](const char*) { return std::string("en_US"); });
  webresolver::WebSearch search(std::make_shared<webresolver::Resolver>(origin()), locale);
  // "python" is found inside the query, so the first site row answers; the source is that row's
  // host without scheme or path.
  auto known = search.ResolveWebQuery("python docs?", true);
  EXPECT_TRUE(known.FromAI);
  EXPECT_EQ(known.URL, "https://docs.python.org/3/");
  EXPECT_EQ(known.Source, "docs.python.org");
  auto unknown = search.ResolveWebQuery("zzyzx road?", true);
  EXPECT_FALSE(unknown.FromAI);
  EXPECT_EQ(unknown.URL, unknown.SearchURL);
  EXPECT_EQ(unknown.Error, "");
}

TEST_F(StandinTest, ControlledFaults) {
  // The 300 ms limit is far below the 5000 ms delay set later, so the slow case fails quickly on
  // the client's side.
  ai::AIService service(origin(), 300ms);
  // Pairs a control body with the error text the client must produce. The second case arrives with
  // status 200, so the client has to look at "success" as well as the status.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"mode":"fail"})", "gateway error (status 503): upstream down"},
      {R"({"mode":"error"})", "stand-in gateway error"},
      {R"({"mode":"ratelimit"})", "gateway rate limit exceeded"},
  };
  for (auto [mode, want] : cases) {
    control(mode);
    auto answer = service.Ask("q");
    ASSERT_FALSE(answer) << mode;
    EXPECT_EQ(answer.error().Text(), want);
  }
  control(R"({"mode":"slow","delayMs":5000})");
  auto slow = service.Ask("q");
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().Text().starts_with("failed to send request: ")) << slow.error().Text();
  control(R"({"mode":"normal"})");
  // Works although the earlier slow request may still be waiting, because that wait doesn't hold
  // the mutex.
  EXPECT_TRUE(service.Ask("q"));
}

TEST_F(StandinTest, RejectsMalformedRequestsAndRecordsThem) {
  httplib::Client client("127.0.0.1", port);
  // Lacks clientVersion and requestType as well as messages; the test checks the status and not
  // which of them is reported.
  auto res = client.Post("/api/quorvane/ai", R"({"messages":[],"usageKey":"k"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  // Everything but deviceId is well-formed, so the extra key is what causes the refusal.
  auto extra = client.Post("/api/quorvane/ai",
                           R"({"messages":[{"role":"user","content":"q"}],"usageKey":"k","requestType":"general",)"
                           R"("clientVersion":"1.0.2","deviceId":"x"})",
                           "application/json");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->status, 400);
  EXPECT_NE(extra->body.find("unexpected key deviceId"), std::string::npos) << extra->body;

  auto recorded = client.Get("/standin/requests");
  ASSERT_TRUE(recorded);
  Json list = Json::parse(recorded->body);
  // Two, because the /standin routes don't record themselves. The list runs from oldest to newest,
  // which puts the deviceId request at index 1.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["body"]["deviceId"], "x");
}

}  // namespace
}  // namespace quorvane::standin
