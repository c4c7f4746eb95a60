/*
 * Checks the sign-in text functions against literal expected strings: payloads are encoded and
 * decoded again, URLs are compared in full and values are read out of raw queries. The tables run
 * through one loop each, so a new edge case is one more row. The page tests look for fragments
 * instead of comparing whole pages, so layout and style can change without breaking them.
 */
#include "account/callback.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/random.h"

namespace quorvane::account {
namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

TEST(AuthState, PayloadRoundTripsAsUnpaddedBase64URL) {
  std::string sid = "0f8e2b7c-3c1d-4d7e-9a41-6c2b1f0e9d88";
  std::string cb = "http://127.0.0.1:41234/auth/callback";
  std::string state = encodeAuthStatePayload(sid, cb);
  EXPECT_EQ(state.find_first_of("+/="), std::string::npos) << state;
  // Comparing the text instead of parsed JSON also pins the key order and the absence of spaces.
  EXPECT_EQ(Base64Decode(state).value(), R"({"sid":")" + sid + R"(","cb":")" + cb + R"("})");
  auto decoded = decodeAuthStatePayload(state);
  ASSERT_TRUE(decoded) << decoded.error().Text();
  EXPECT_EQ(decoded->sid, sid);
  EXPECT_EQ(decoded->cb, cb);

  EXPECT_EQ(Base64Decode(encodeAuthStatePayload(sid, "")).value(), R"({"sid":")" + sid + R"("})");
}

TEST(AuthState, DecodeRejectsWhatIsNotAPayload) {
  EXPECT_EQ(decodeAuthStatePayload("").error().Text(), "empty state payload");
  // The bare id must fail here because LoginSession then compares the undecoded state with its
  // session id. The last row has a good sid but still fails as a whole, so no half-filled payload
  // gets out.
  const std::string cases[] = {
      "0f8e2b7c-3c1d-4d7e-9a41-6c2b1f0e9d88",  // a bare session id
      "not base64!",
      Base64URLEncode("[1,2]"),
      Base64URLEncode(R"({"sid":5})"),
      Base64URLEncode(R"({"sid":"a","cb":[]})"),
  };
  for (const std::string& text : cases) EXPECT_FALSE(decodeAuthStatePayload(text)) << text;
  // A missing sid decodes without error; LoginSession turns the empty value down itself.
  EXPECT_EQ(decodeAuthStatePayload(Base64URLEncode(R"({"cb":"x"})"))->sid, "");
}

TEST(AuthURL, FormEncodesKeysInOrder) {
  struct Case {
    std::string_view cb, state, want;
  };
  // With one value empty there must be no "&", and with both empty the URL still ends in "?".
  const Case cases[] = {
      {"http://127.0.0.1:5000/auth/callback", "abc",
       "https://svc.test/api/quorvane/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fauth%2Fcallback&state=abc"},
      {"", "a b&c", "https://svc.test/api/quorvane/auth?state=a+b%26c"},
      {"x", "", "https://svc.test/api/quorvane/auth?redirect_uri=x"},
      {"", "", "https://svc.test/api/quorvane/auth?"},
  };
  for (const Case& c : cases) EXPECT_EQ(buildAuthURL("https://svc.test", c.cb, c.state), c.want);
  EXPECT_EQ(queryEscape("Az09-_.~ é/?="), "Az09-_.~+%C3%A9%2F%3F%3D");
}

TEST(AuthURL, CallbackQueryIsFormDecoded) {
  struct Case {
    std::string_view query, key, want;
  };
  // The "statex" row guards against matching a key by its prefix.
  const Case cases[] = {
      {"state=a+b%2Fc&token=t", "state", "a b/c"},
      {"token=x&token=y", "token", "x"},
      {"token=%zz&token=y", "token", "y"},  // a broken escape drops its pair
      {"tok%65n=v", "token", "v"},
      {"token", "token", ""},
      {"", "token", ""},
      {"statex=1", "state", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(formValue(c.query, c.key), c.want) << c.query;
}

TEST(CallbackPages, EscapeTheMessageOnce) {
  EXPECT_EQ(templateEscapeText(R"(<a href="x">Tom & Jerry's</a>)"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  // An entity in the input is treated as plain text, so its "&" is escaped like any other.
  EXPECT_EQ(templateEscapeText("&lt;"), "&amp;lt;");

  std::string page = authCallbackErrorPage("https://svc.test", "  <script>alert('x')</script>  ");
  EXPECT_TRUE(has(page, "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</p>")) << page;
  // The template has no script element of its own, so a match could come only from the message.
  EXPECT_FALSE(has(page, "<script>"));
  EXPECT_TRUE(has(page, "<title>Quorvane Sign-in</title>"));
  EXPECT_TRUE(has(page, "Let&#39;s try that again"));

  std::string blank = authCallbackErrorPage("https://svc.test", " \n ");
  // The fallback holds a bare apostrophe, so finding &#39; shows that it was escaped as well.
  EXPECT_TRUE(has(blank, "We couldn&#39;t complete the sign-in. Please return to Quorvane and try again."));
}

TEST(CallbackPages, SuccessPageNamesTheBrandIconOfTheOrigin) {
  // The quote in this origin would close the src attribute if it went in unescaped.
  std::string page = authCallbackSuccessPage("https://svc.test/\"x");
  EXPECT_TRUE(has(page, "<title>Quorvane Connected</title>"));
  EXPECT_TRUE(has(page, "You&#39;re all set"));
  EXPECT_TRUE(has(page, "Quorvane is linked to your Tallowmere account."));
  EXPECT_TRUE(has(page, R"(src="https://svc.test/&quot;x/brand/icon-192.png")")) << page;
  EXPECT_TRUE(has(page, "Secure device authorization"));
}

TEST(DisplayName, PrefersTheTrimmedName) {
  EXPECT_EQ(fallbackDisplayName(" Ada ", "ada@example.com"), "Ada");
  EXPECT_EQ(fallbackDisplayName("  ", " ada@example.com "), "ada@example.com");
  EXPECT_EQ(fallbackDisplayName("", ""), "");
}

}  // namespace
}  // namespace quorvane::account
