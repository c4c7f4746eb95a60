/*
 * Tests WebSearch together with a real Resolver and a fake gateway, comparing whole responses
 * where possible so that an unexpected field also fails. The cases cover the home page, an
 * accepted answer, rejected answers, gateway failures and a missing resolver. Requests recorded by
 * the gateway show whether AI was asked at all, which the response alone cannot always tell.
 */
#include "webresolver/web_search.h"

#include <gtest/gtest.h>

#include "ai/testing/fake_gateway.h"

namespace quorvane::webresolver {
namespace {

using ai::testing::FakeGateway;
using namespace std::chrono_literals;

// The lookup answers only for LANG and returns an empty string for other names, so the locale does
// not depend on the machine running the test.
std::shared_ptr<ai::UserLocale> localeOf(std::string lang) {
  return std::make_shared<ai::UserLocale>(
      [lang](const char* name) { return std::string(name) == "LANG" ? lang : std::string(); });
}

// The answer is serialised twice: the wrapper carries it as a string, not as a nested object.
std::string answer(const OrderedJson& result) {
  return OrderedJson{{"success", true}, {"response", result.dump()}}.dump();
}

class WebSearchTest : public ::testing::Test {
 protected:
  // Must stay above `search`. Members are initialised in declaration order, and the resolver is
  // built from this gateway's origin. Each test gets a new fixture, so its request count starts at
  // zero.
  FakeGateway gateway;
  WebSearch search{std::make_shared<Resolver>(gateway.Origin()), localeOf("en_GB.UTF-8")};
};

TEST_F(WebSearchTest, EmptyQueryOpensTheHomePageWithoutAsking) {
  WebResolveResponse r = search.ResolveWebQuery("   ", true);
  EXPECT_EQ(r, (WebResolveResponse{.Query = "",
                                   .URL = "https://www.google.co.uk/?hl=en",
                                   .Title = "Google",
                                   .Confidence = 1,
                                   .Source = "google.co.uk",
                                   .SearchURL = "https://www.google.co.uk/?hl=en",
                                   .Locale = "en-GB"}));
  // The query is blank, so the gateway is not asked even though AI was requested.
  EXPECT_TRUE(gateway.Requests().empty());
  // Pins the key names and their order, and shows that an empty Error leaves no "error" key.
  EXPECT_EQ(
      OrderedJson(r).dump(),
      R"({"query":"","url":"https://www.google.co.uk/?hl=en","title":"Google","summary":"","confidence":1.0,)"
      R"("source":"google.co.uk","searchUrl":"https://www.google.co.uk/?hl=en","locale":"en-GB","fromAI":false})");
}

TEST_F(WebSearchTest, ConfidentAnswerIsOpened) {
  // The confidence sits exactly on kMinConfidence, which must be enough. The empty title falls
  // back to the search title, and the source is lower-cased.
  gateway.Reply(200, answer({{"url", "https://doc.rust-lang.org/book/"},
                             {"title", ""},
                             {"summary", "The Rust book."},
                             {"confidence", 0.55},
                             {"source", "Doc.Rust-Lang.org"}}));
  WebResolveResponse r = search.ResolveWebQuery(" rust book ", true);
  EXPECT_EQ(r, (WebResolveResponse{.Query = "rust book",
                                   .URL = "https://doc.rust-lang.org/book/",
                                   .Title = "Search results for \"rust book\"",
                                   .Summary = "The Rust book.",
                                   .Confidence = 0.55,
                                   .Source = "doc.rust-lang.org",
                                   .SearchURL = "https://www.google.co.uk/search?hl=en&q=rust+book",
                                   .Locale = "en-GB",
                                   .FromAI = true}));
  // The gateway must receive the locale in its cleaned form and the query without its outer
  // spaces.
  EXPECT_TRUE(gateway.Requests().back().Json()["messages"][1]["content"].get<std::string>().starts_with(
      "User locale: en-GB\nQuery: rust book\n"));
}

TEST_F(WebSearchTest, UnusableAnswersFallBackToSearchSilently) {
  // The three ways to be turned down: confidence just under 0.55, no URL, and a URL whose scheme
  // the resolver refuses and so returns as empty.
  const OrderedJson answers[] = {
      {{"url", "https://www.rust-lang.org/"}, {"confidence", 0.54}},
      {{"url", ""}, {"confidence", 0.99}},
      {{"url", "ftp://rust-lang.org/"}, {"confidence", 0.99}},
  };
  // Error and Confidence are left at their defaults, so the answer's 0.99 must not be passed on
  // with the search page.
  WebResolveResponse want{.Query = "rust",
                          .URL = "https://www.google.co.uk/search?hl=en&q=rust",
                          .Title = "Search results for \"rust\"",
                          .Source = "google.co.uk",
                          .SearchURL = "https://www.google.co.uk/search?hl=en&q=rust",
                          .Locale = "en-GB"};
  for (const OrderedJson& a : answers) {
    gateway.Reply(200, answer(a));
    EXPECT_EQ(search.ResolveWebQuery("rust", true), want) << a.dump();
  }
  // One request per answer proves that the search page came from rejecting a reply and not from
  // skipping the gateway.
  EXPECT_EQ(gateway.Requests().size(), 3u);
}

TEST_F(WebSearchTest, FailuresAreReportedBesideTheSearchURL) {
  gateway.Reply(429, "{}");
  WebResolveResponse r = search.ResolveWebQuery("rust", true);
  EXPECT_EQ(r.URL, r.SearchURL);
  EXPECT_EQ(r.Title, "Search results for \"rust\"");
  EXPECT_FALSE(r.FromAI);
  EXPECT_EQ(r.Error, "gateway rate limit exceeded");
  // back() is the value of the last key, so this also checks that the error is written at the end.
  EXPECT_EQ(OrderedJson(r).back(), "gateway rate limit exceeded");

  // With no resolver the search URL still follows the locale, here the French domain and language.
  WebSearch noResolver(nullptr, localeOf("fr_FR"));
  r = noResolver.ResolveWebQuery("rust", true);
  EXPECT_EQ(r.URL, "https://www.google.fr/search?hl=fr&q=rust");
  EXPECT_EQ(r.Error, "web resolver unavailable");
  // The same object reports no error when AI was not asked for.
  EXPECT_EQ(noResolver.ResolveWebQuery("rust", false).Error, "");
}

TEST_F(WebSearchTest, WithoutAIThereIsNoRequest) {
  WebResolveResponse r = search.ResolveWebQuery("rust", false);
  EXPECT_EQ(r.URL, "https://www.google.co.uk/search?hl=en&q=rust");
  EXPECT_EQ(r.Error, "");
  EXPECT_TRUE(gateway.Requests().empty());
}

TEST(WebSearch, SlowGatewayEndsAtTheDeadline) {
  FakeGateway gateway;
  gateway.Hold();
  // The deadline is cut to 200 ms to keep the test short. The held gateway gives no answer in that
  // time, and the response must still carry a search URL beside the deadline error.
  WebSearch search(std::make_shared<Resolver>(gateway.Origin()), localeOf("en_US"), 200ms);
  WebResolveResponse r = search.ResolveWebQuery("rust", true);
  EXPECT_EQ(r.URL, "https://www.google.com/search?hl=en&q=rust");
  EXPECT_EQ(r.Error, "gateway request failed: request deadline exceeded");
  EXPECT_EQ(search.GetUserLocale(), "en-US");
}

}  // namespace
}  // namespace quorvane::webresolver
