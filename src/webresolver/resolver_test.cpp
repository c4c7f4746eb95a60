/*
 * Tests the resolver in two layers. The text helpers extractJSONBlock, normalizeURL,
 * normalizeSource and limitSummary are checked alone with input and output tables, then Resolver
 * is run end to end against a FakeGateway. In the end-to-end tests a canned status and body are
 * set with Reply, Resolve is called with a deadline, and the result, its error text or the
 * recorded requests are compared. The replies nest one JSON document as text inside another, so a
 * failure can arise in the wrapper or in the answer it carries.
 */
#include "webresolver/resolver.h"

#include <gtest/gtest.h>

#include "ai/testing/fake_gateway.h"

namespace quorvane::webresolver {
namespace {

using ai::testing::FakeGateway;
using namespace std::chrono_literals;

// A 200 gateway reply whose answer text is `text`.
std::string wrap(const std::string& text) { return OrderedJson{{"success", true}, {"response", text}}.dump(); }

// A deadline far enough off that tests about other things do not reach it. It is worked out afresh
// on each call, so a test with many calls gives each its own ten seconds.
Resolver::Clock::time_point soon() { return Resolver::Clock::now() + 10s; }

TEST(ExtractJSONBlock, FencedOrBare) {
  // The first fenced block wins over later ones and its language tag is dropped. Text without a
  // complete fence is used whole, trimmed.
  const std::pair<const char*, const char*> cases[] = {
      {"```json\n{\"url\":\"a\"}\n```", "{\"url\":\"a\"}"},
      {"Here you go:\n```\n{\"a\":1}\n```\nand ```{\"b\":2}```", "{\"a\":1}"},
      {"  {\"a\":1}  \n", "{\"a\":1}"},
      {"```json {\"a\":1}", "```json {\"a\":1}"},  // no closing fence: the whole text
  };
  for (auto [in, want] : cases) EXPECT_EQ(extractJSONBlock(in), want) << in;
}

TEST(NormalizeURL, HttpsOnlyAndOpenable) {
  // A colon alone does not mark a scheme: "example.com:8443/x" is a host with a port and gains
  // https, while "javascript:alert(1)" is refused. The scheme is lower-cased but the host keeps
  // its case. A refused address gives the empty string, the same as empty input.
  const std::pair<const char*, const char*> cases[] = {
      {" https://docs.python.org/3/ ", "https://docs.python.org/3/"},
      {"http://example.com/a?b=c", "https://example.com/a?b=c"},
      {"HTTPS://Example.com/", "https://Example.com/"},
      {"docs.python.org/3/library", "https://docs.python.org/3/library"},
      {"example.com:8443/x", "https://example.com:8443/x"},
      {"", ""},
      {"javascript:alert(1)", ""},
      {"data:text/html,<script>x</script>", ""},
      {"ftp://files.example.com/", ""},
      {"file:///etc/passwd", ""},
      {"mailto:someone@example.com", ""},
      {"https://user:pw@example.com/", ""},
      {"https://google.com@evil.example/", ""},
      {"https:///path-only", ""},
      {"https://exa mple.com/", ""},
      {"/relative/path", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(normalizeURL(in), want) << in;
}

TEST(NormalizeSource, MustNameTheOpenedSite) {
  // A claimed source stands only if it is the opened host or a parent domain of it. "python.org"
  // passes for docs.python.org, but "thon.org" does not, because it matches the end of the text
  // without starting at a dot. A claim that fails is replaced by the host, lower-cased and without
  // its port; with no URL there is nothing to name.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"", "https://Docs.Python.org/3/?x", "docs.python.org"},
      {" Python.org ", "https://docs.python.org/3/", "python.org"},
      {"docs.python.org", "https://docs.python.org/3/", "docs.python.org"},
      {"example.com", "https://example.com:8443/", "example.com"},
      {"evil.example", "https://docs.python.org/", "docs.python.org"},
      {"thon.org", "https://docs.python.org/", "docs.python.org"},
      {"python.org", "", ""},
  };
  for (auto [source, url, want] : cases) EXPECT_EQ(normalizeSource(source, url), want) << source << " " << url;
}

TEST(LimitSummary, CutsAt220CodePoints) {
  EXPECT_EQ(limitSummary(""), "");
  // Exactly at the limit nothing is cut and no ellipsis is added.
  std::string exact(220, 'x');
  EXPECT_EQ(limitSummary(exact), exact);
  EXPECT_EQ(limitSummary(std::string(300, 'y')), std::string(220, 'y') + "…");
  // This is 225 characters long. The first 220 end in a space, which is trimmed before the
  // ellipsis, leaving the 219 letters.
  std::string spaced = std::string(219, 'z') + "  tail";
  EXPECT_EQ(limitSummary(spaced), std::string(219, 'z') + "…");
  // Each "ü" takes two bytes in UTF-8, so 220 code points are 440 bytes. Counting bytes instead
  // would cut after 110 letters.
  std::string wide;
  for (int i = 0; i < 230; ++i) wide += "ü";
  EXPECT_EQ(limitSummary(wide), wide.substr(0, 440) + "…");
}

TEST(Resolver, RequestBodyInDeclaredKeyOrder) {
  FakeGateway gateway;
  gateway.Reply(200, wrap(R"({"url":"https://www.rust-lang.org/","confidence":0.9})"));
  Resolver resolver(gateway.Origin());
  resolver.SetContextProviders([] { return " tok "; }, [] { return "usage-9"; });
  // The empty locale must reach the gateway as en-US, and the query and token must arrive trimmed.
  ASSERT_TRUE(resolver.Resolve(soon(), "  rust language  ", ""));

  auto requests = gateway.Requests();
  // Stops the test here on a wrong count, since the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Path, "/api/quorvane/ai");
  EXPECT_EQ(requests[0].ContentType, "application/json");
  OrderedJson want = {
      {"messages",
       {{{"role", "system"}, {"content", resolverPrompt()}},
        {{"role", "user"},
         {"content",
          "User locale: en-US\nQuery: rust language\nReturn ONLY the JSON object described in the "
          "instructions."}}}},
      {"authToken", "tok"},
      {"usageKey", "usage-9"},
      {"requestType", "web"},
      {"clientVersion", "1.0.2"},
  };
  // Compares the serialised text rather than parsed values, so a changed key order fails too.
  EXPECT_EQ(requests[0].Body, want.dump());

  // Without providers the token key is left out altogether, while the usage key is still sent with
  // a "guest-" value.
  resolver.SetContextProviders(nullptr, nullptr);
  ASSERT_TRUE(resolver.Resolve(soon(), "q", "de-DE"));
  OrderedJson second = gateway.Requests().back().Json();
  EXPECT_FALSE(second.contains("authToken"));
  EXPECT_TRUE(second["usageKey"].get<std::string>().starts_with("guest-"));
  EXPECT_TRUE(second["messages"][1]["content"].get<std::string>().starts_with("User locale: de-DE\n"));
}

TEST(Resolver, NormalisesTheAnswer) {
  FakeGateway gateway;
  std::string longSummary(300, 's');
  // One reply exercises each clean-up step: the missing scheme is added, the title trimmed, the
  // 300-letter summary cut to 220, the confidence 1.7 clamped to 1, the empty source filled from
  // the host and the unknown key ignored.
  gateway.Reply(200,
                wrap("```json\n{\"url\":\"Docs.Python.org/3/library/\",\"title\":\"  Python docs \",\"summary\":\" " +
                     longSummary + "\",\"confidence\":1.7,\"source\":\"\",\"extra\":true}\n```"));
  Resolver resolver(gateway.Origin());
  auto result = resolver.Resolve(soon(), "python docs", "en-US");
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(*result, (Result{"https://Docs.Python.org/3/library/", "Python docs", std::string(220, 's') + "…", 1.0,
                             "docs.python.org"}));

  // A refused URL is not an error: the result comes back with an empty URL and, for want of a
  // host, an empty source. The confidence -3 is clamped to 0. The raw string needs its own
  // delimiter because the payload itself contains a closing parenthesis followed by a quote.
  gateway.Reply(200, wrap(R"j({"url":"javascript:alert(1)","confidence":-3,"source":"Evil.example"})j"));
  result = resolver.Resolve(soon(), "x", "en-US");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (Result{"", "", "", 0.0, ""}));
}

TEST(Resolver, RepliesAndTheirErrors) {
  // With status 200 a false "success" still fails, taking its text from "error", then "message",
  // then a fixed phrase. For 502 the empty body is replaced by the standard reason phrase, while
  // 503 shows the plain-text body.
  const std::tuple<int, std::string, std::string> cases[] = {
      {200, R"({"success":false,"error":"quota"})", "quota"},
      {200, R"({"success":false,"message":"later"})", "later"},
      {200, R"({"success":false})", "empty resolver response"},
      {200, wrap("   "), "empty resolver response"},
      {429, "{}", "gateway rate limit exceeded"},
      {500, "{}", "gateway error (500)"},
      {401, R"({"error":"unauthorized"})", "unauthorized"},
      {503, "upstream down", "gateway error (503): upstream down"},
      {502, "", "gateway error (502): Bad Gateway"},
  };
  FakeGateway gateway;
  Resolver resolver(gateway.Origin());
  for (const auto& [status, body, want] : cases) {
    gateway.Reply(status, body);
    auto result = resolver.Resolve(soon(), "q", "en-US");
    ASSERT_FALSE(result) << body;
    EXPECT_EQ(result.error().Text(), want) << status << " " << body;
  }

  // The first body breaks the wrapper itself. The others have a valid wrapper around an answer
  // that is either not JSON or JSON of the wrong shape: an array, a numeric URL, a confidence
  // given as text.
  const std::pair<std::string, std::string> prefixes[] = {
      {"<html>", "decode gateway wrapper failed: invalid JSON"},
      {wrap("The best page is python.org"), "parse resolver json failed: invalid JSON"},
      {wrap(R"(["https://python.org"])"), "parse resolver json failed: "},
      {wrap(R"({"url":5})"), "parse resolver json failed: "},
      {wrap(R"({"confidence":"high"})"), "parse resolver json failed: "},
  };
  for (const auto& [body, want] : prefixes) {
    gateway.Reply(200, body);
    auto result = resolver.Resolve(soon(), "q", "en-US");
    ASSERT_FALSE(result) << body;
    EXPECT_TRUE(result.error().Text().starts_with(want)) << result.error().Text();
  }
}

TEST(Resolver, EmptyQueryMakesNoRequest) {
  FakeGateway gateway;
  Resolver resolver(gateway.Origin());
  auto result = resolver.Resolve(soon(), " \t ", "en-US");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "empty query");
  EXPECT_TRUE(gateway.Requests().empty());
}

TEST(Resolver, DeadlineAndClientTimeOut) {
  FakeGateway gateway;
  gateway.Hold();
  // The caller's deadline of 200 ms runs out long before the client time-out of 10 s, so the error
  // names the deadline.
  auto late = Resolver(gateway.Origin(), 10s).Resolve(Resolver::Clock::now() + 200ms, "slow", "en-US");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), "gateway request failed: request deadline exceeded");

  // Here the limits are swapped, and the client's own time-out ends the call. Its error names the
  // POST and can be matched as ErrTimeout.
  auto timedOut = Resolver(gateway.Origin(), 200ms).Resolve(soon(), "slow", "en-US");
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().Text().starts_with("gateway request failed: POST ")) << timedOut.error().Text();
  EXPECT_TRUE(timedOut.error().Is(http::ErrTimeout)) << timedOut.error().Text();

  // The space in the host makes the address invalid, so the failure comes while building the
  // request.
  auto malformed = Resolver("http://bad host").Resolve(soon(), "q", "en-US");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().Text().starts_with("build request failed: ")) << malformed.error().Text();
}

}  // namespace
}  // namespace quorvane::webresolver
