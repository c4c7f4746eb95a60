#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <vector>

#include "common/error.h"
#include "common/heap.h"
#include "common/json.h"
#include "common/log.h"
#include "common/random.h"
#include "common/settings.h"
#include "common/testing/scoped_env.h"
#include "common/utf8.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

TEST(Error, WrapPrintsCauseAfterColonAndKeepsIdentity) {
  static const Error kUnauthorized = Error::Sentinel("auth: unauthorized");
  Error wrapped = Error::Wrap("validate token", kUnauthorized);
  EXPECT_EQ(wrapped.Text(), "validate token: auth: unauthorized");
  EXPECT_TRUE(wrapped.Is(kUnauthorized));
  EXPECT_FALSE(Error("auth: unauthorized").Is(kUnauthorized)) << "same text is not the same error";
  EXPECT_EQ(fmt::format("failed to launch {}: {}", "x", Error::Wrap("exec", Error("no such file"))),
            "failed to launch x: exec: no such file");
}

TEST(Log, DurationFormats) {
  struct Case {
    std::chrono::nanoseconds in;
    const char* want;
  } cases[] = {
      {0ns, "0s"},      {1500ms, "1.5s"},          {250ms, "250ms"}, {1200ns, "1.2µs"},
      {999ns, "999ns"}, {2min + 3500ms, "2m3.5s"}, {1h, "1h0m0s"},   {12345678ns, "12.345678ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::Duration(c.in), c.want);
}

TEST(Log, ThrottleLetsALineThroughOncePerInterval) {
  using namespace std::chrono_literals;
  std::chrono::steady_clock::time_point now{};
  log::Throttle throttle(1s, [&] { return now; });
  // [time since start, due]
  const std::pair<std::chrono::milliseconds, bool> steps[] = {
      {0ms, false},    {100ms, false}, {999ms, false}, {1000ms, true},  {1500ms, false},
      {1999ms, false}, {2000ms, true}, {9000ms, true}, {9001ms, false},
  };
  for (const auto& [at, due] : steps) {
    now = std::chrono::steady_clock::time_point{} + at;
    EXPECT_EQ(throttle.Due(), due) << at.count() << " ms";
  }
}

// The start at login asks for a hidden window; what the launcher starts must not
// inherit the request.
TEST(Settings, StartHiddenIsReadOnceAndLeavesTheEnvironment) {
  ScopedEnv hidden("QUORVANE_START_HIDDEN", "1");
  EXPECT_TRUE(settings::StartHidden());
  EXPECT_EQ(std::getenv("QUORVANE_START_HIDDEN"), nullptr);
  EXPECT_TRUE(settings::StartHidden());
}

TEST(Log, QuoteEscapesLikeGo) {
  EXPECT_EQ(log::Quote("a \"b\"\\"), R"("a \"b\"\\")");
  EXPECT_EQ(log::Quote("line\nnext\t"), R"("line\nnext\t")");
  EXPECT_EQ(log::Quote(std::string("\x01\xff", 2)), R"("\x01\xff")");
  EXPECT_EQ(log::Quote("naïve"), "\"naïve\"");
}

// Every sequence a walk can meet: each reads as its character, or as one invalid
// byte so that the walk goes on with the next.
TEST(Utf8, DecodesValidSequencesAndReadsAnythingElseAsOneInvalidByte) {
  struct Case {
    std::string text;
    char32_t code;
    size_t length;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xc3\xa9", U'\u00e9', 2},
      {"\xe2\x82\xac", U'\u20ac', 3},
      {"\xf0\x9f\x98\x80", U'\U0001F600', 4},
      {"\xef\xbf\xbd", 0xFFFD, 3},      // an encoded U+FFFD is a character like any other
      {"\xc0\xaf", 0xFFFD, 1},          // overlong "/"
      {"\xed\xa0\x80", 0xFFFD, 1},      // a surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1},  // beyond U+10FFFF
      {"\xe2\x82", 0xFFFD, 1},          // cut off
      {"\x80", 0xFFFD, 1},              // a continuation byte alone
  };
  for (const Case& c : cases) {
    const Rune r = DecodeRune(c.text, 0);
    EXPECT_EQ(r.code, c.code) << log::Quote(c.text);
    EXPECT_EQ(r.length, c.length) << log::Quote(c.text);
    EXPECT_EQ(r.Invalid(), c.length == 1 && c.code == 0xFFFD) << log::Quote(c.text);
  }
  EXPECT_TRUE(IsSpaceRune(U'\u3000'));
  EXPECT_TRUE(IsSpaceRune(U'\u2009'));
  EXPECT_FALSE(IsSpaceRune(U'\u200b'));  // zero width, not a space
}

TEST(Utf8, EncodesEveryLengthAndReplacesWhatIsNoCharacter) {
  struct Case {
    char32_t code;
    std::string want;
  };
  const Case cases[] = {
      {U'a', "a"},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {0xD800, "\xef\xbf\xbd"},    // a surrogate is no character
      {0x110000, "\xef\xbf\xbd"},  // beyond Unicode
  };
  for (const Case& c : cases) {
    std::string out;
    AppendRune(out, c.code);
    EXPECT_EQ(out, c.want) << std::hex << static_cast<unsigned>(c.code);
    if (c.want != "\xef\xbf\xbd") {
      EXPECT_EQ(DecodeRune(out, 0).code, c.code) << "round trip";
    }
  }
}

// Outside bytes made valid: replaced where the text is shown as it came (clipboard),
// dropped where it is only previewed.
TEST(Utf8, InvalidBytesAreReplacedOrDroppedOneByOne) {
  struct Case {
    std::string in, sanitized, dropped;
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte", "bad  byte"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", ""},                  // overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},  // surrogate
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD", "cut "},      // truncated sequence
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},              // an encoded U+FFFD stays
      {"x\xF4\x90\x80\x80z\xF0\x9F\x98\x80", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\xF0\x9F\x98\x80",
       "xz\xF0\x9F\x98\x80"},  // beyond U+10FFFF, then a four-byte character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SanitizeUTF8(c.in), c.sanitized) << log::Quote(c.in);
    EXPECT_EQ(DropInvalidUTF8(c.in), c.dropped) << log::Quote(c.in);
  }
}

TEST(Utf8, DecodesUTF16LittleEndianUpToTheFirstNul) {
  auto bytes = [](std::initializer_list<int> b) {
    std::vector<std::byte> v;
    for (int x : b) v.push_back(static_cast<std::byte>(x));
    return v;
  };
  struct Case {
    std::vector<std::byte> in;
    std::string want;
  };
  const Case cases[] = {
      {bytes({0x41, 0x00, 0x42, 0x00}), "AB"},
      {bytes({0x41, 0x00, 0x00, 0x00, 0x42, 0x00}), "A"},
      {bytes({0x41, 0x00, 0x42}), ""},
      {bytes({}), ""},
      {bytes({0xE9, 0x00}), "\u00e9"},
      {bytes({0x3D, 0xD8, 0x01, 0xDC}), "\U0001F401"},
      {bytes({0x3D, 0xD8, 0x41, 0x00}), "\uFFFDA"},  // high surrogate without its pair
      {bytes({0x01, 0xDC, 0x41, 0x00}), "\uFFFDA"},  // low surrogate alone
      {bytes({0x41, 0x00, 0x3D, 0xD8}), "A\uFFFD"},  // high surrogate at the end
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeUTF16LE(c.in), c.want);
}

TEST(Utf8, FirstRunesCountsCharactersNotBytes) {
  EXPECT_EQ(FirstRunes("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(FirstRunes("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(FirstRunes("ab", 5), "ab");
  EXPECT_EQ(FirstRunes("\xFF\xFEz", 2), "\xFF\xFE");  // an invalid byte is one character
  EXPECT_EQ(FirstRunes("abc", 0), "");
}

// The two trims differ exactly in the Unicode spaces: text from people loses them,
// protocol and file fields keep them as part of the value.
TEST(Utf8, TrimsOfUnicodeAndOfASCIISpace) {
  struct Case {
    std::string in, unicode, ascii;
  };
  const Case cases[] = {
      {" \t\n hi there \r\n\v\f", "hi there", "hi there"},
      {"   ", "", ""},
      {"", "", ""},
      {"\u00a0\u3000\u00e9\u2003", "\u00e9", "\u00a0\u3000\u00e9\u2003"},
      {"\xC2\xA0\xE3\x80\x80 text\xE2\x80\xA8\n", "text", "\xC2\xA0\xE3\x80\x80 text\xE2\x80\xA8"},
      {"\u0085x\u1680\u205f\u202f", "x", "\u0085x\u1680\u205f\u202f"},
      {"\u200bzero width\u200b", "\u200bzero width\u200b", "\u200bzero width\u200b"},  // not a space
      {"\xff x \xfe", "\xff x \xfe", "\xff x \xfe"},                                   // invalid bytes are not space
      {" \xa0x\xa0 ", "\xa0x\xa0", "\xa0x\xa0"},                        // nor is a lone Latin-1 no-break space
      {"\x80\xE2\x80\x80", "\x80", "\x80\xE2\x80\x80"},                 // a trailing space after a stray byte
      {"x\xE2\x80\x80\x80", "x\xE2\x80\x80\x80", "x\xE2\x80\x80\x80"},  // a space with a byte too many
      {"\xE2\x80\x80", "", "\xE2\x80\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimUnicodeSpace(c.in), c.unicode) << log::Quote(c.in);
    EXPECT_EQ(TrimASCIISpace(c.in), c.ascii) << log::Quote(c.in);
  }
}

TEST(Utf8, StartsWithASCIIFoldedFoldsOnlyASCIILetters) {
  struct Case {
    std::string s, prefix;
    bool want;
  } cases[] = {
      {"HTTPS://x", "https://", true},
      {"<!DocType html>", "<!doctype html", true},
      {"https://", "HTTPS://", true},  // either side may carry capitals
      {"http", "https", false},        // shorter than the prefix
      {"anything", "", true},
      {"[html", "{html", false},  // '[' and '{' differ by the case bit but are no letters
      {"\\x", "|x", false},
      {"ÃtÃ©", "Ã©t", false},  // É and é: not ASCII, so not folded
      {"Ã©TÃ©", "Ã©t", true},
  };
  for (const Case& c : cases) EXPECT_EQ(StartsWithASCIIFolded(c.s, c.prefix), c.want) << c.s << " / " << c.prefix;
}

TEST(Log, SinkReceivesMessages) {
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view m) { lines.emplace_back(m); });
  log::Printf("✓ {} ready in {}", "index", log::Duration(250ms));
  log::SetSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "✓ index ready in 250ms");
}

TEST(Json, InvalidInputIsAnErrorNotAThrow) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\":}", "\"\xff\""}) {
    auto r = ParseJson(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().Text().starts_with("invalid JSON"));
  }
  EXPECT_EQ(DumpIndented(Json{{"a", 1}}), "{\n  \"a\": 1\n}");
}

// Nesting is counted in containers; brackets inside strings are text. A
// million-deep document is refused, not copied into a stack overflow.
TEST(Json, NestingBeyondTheLimitIsAnError) {
  auto nested = [](int depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth - 1, R"({"a":1})"), true},
      {nested(kMaxJsonDepth, R"("[[[[{{{{")"), true},
      {nested(kMaxJsonDepth + 1), false},
      {nested(kMaxJsonDepth, R"({"a":1})"), false},
      {R"({"method":"Echo","args":)" + nested(1'000'000) + "}", false},
  };
  for (const Case& c : cases) {
    auto json = ParseJson(c.text);
    auto ordered = ParseOrderedJson(c.text);
    EXPECT_EQ(json.has_value(), c.ok) << c.text.substr(0, 80);
    EXPECT_EQ(ordered.has_value(), c.ok) << c.text.substr(0, 80);
    if (!c.ok && !json) {
      EXPECT_EQ(json.error().Text(), "invalid JSON: nested deeper than 64 levels");
    }
  }
}

TEST(Json, NulCharactersAreFoundInStringsAndKeysAtAnyDepth) {
  const std::string nul("a\0b", 3);
  struct Case {
    Json value;
    bool want;
  };
  const Case cases[] = {
      {Json::array({"plain", 1, nullptr, Json::object({{"k", "v"}})}), false},
      {Json(nul), true},
      {Json::array({"x", Json::array({Json::array({nul})})}), true},
      {Json::object({{nul, 1}}), true},
      {Json::array({Json::object({{"paths", Json::array({"/a", nul})}})}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(ContainsNulCharacter(c.value), c.want) << c.value.dump();

  Json deep = nul;
  for (int i = 0; i < 200'000; ++i) deep = Json::array({std::move(deep)});
  EXPECT_TRUE(ContainsNulCharacter(deep));
}

// The wire form is written without the library's serializer; it must stay the
// library's compact form byte for byte, escapes and replaced bytes included.
TEST(Json, CompactDumpMatchesTheLibrary) {
  const std::vector<std::string> strings = {
      "",
      "plain /path/to/file.txt",
      "quote \" and backslash \\",
      "line\nbreak\ttab\r\b\f",
      "\x01",
      "unit \x1f sep",
      "delete \x7f",
      "café 日本 🚀",
      "\xff lone byte",
      "cut \xe6\x97",
      "surrogate \xed\xa0\x80",
      "overlong \xc0\xaf",
      "beyond \xf4\x90\x80\x80",
      std::string("nul \0 inside", 13),
  };
  for (const std::string& s : strings) {
    OrderedJson j = OrderedJson::object();
    j["value"] = s;
    j[s] = s.size();
    EXPECT_EQ(DumpCompact(j), j.dump(-1, ' ', false, Json::error_handler_t::replace)) << s;
  }
  const Json values = Json::parse(R"([0, -1, -9223372036854775808, 18446744073709551615, 1.5, -0.0, 1e300,
      0.1, true, false, null, {}, [], {"b": [1, {"a": "x"}], "a": null}, [[[]]]])");
  for (const Json& v : values) {
    EXPECT_EQ(DumpCompact(v), v.dump(-1, ' ', false, Json::error_handler_t::replace)) << v.dump();
    const OrderedJson ordered = v;
    EXPECT_EQ(DumpCompact(ordered), ordered.dump(-1, ' ', false, Json::error_handler_t::replace)) << v.dump();
  }
  EXPECT_EQ(DumpCompact(OrderedJson{{"z", 1}, {"a", 2}}), R"({"z":1,"a":2})") << "insertion order kept";
}

TEST(IdleRelease, DueOnceAfterEachQuietSpell) {
  using namespace std::chrono_literals;
  const IdleRelease::Clock::time_point t0{};
  IdleRelease idle(30s);
  EXPECT_FALSE(idle.Due(t0 + 1h)) << "nothing happened, nothing to release";

  idle.Touch(t0);
  idle.Touch(t0 + 20s);
  EXPECT_FALSE(idle.Due(t0 + 49s)) << "quiet for 29 s since the last touch";
  EXPECT_TRUE(idle.Due(t0 + 50s));
  EXPECT_FALSE(idle.Due(t0 + 2h)) << "once per spell";

  idle.Touch(t0 + 3h);
  EXPECT_TRUE(idle.Due(t0 + 3h + 30s));
}

TEST(Random, UUIDAndHexShapes) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = NewUUID();
    ASSERT_TRUE(id.has_value());
    ASSERT_EQ(id->size(), 36u);
    EXPECT_EQ((*id)[14], '4');
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos);
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(HexEncode(std::string_view("\x00\xab\x10", 3)), "00ab10");
}

TEST(Base64, RoundTripsAndRejectsGarbage) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\xfe", 3)}) {
    EXPECT_EQ(Base64Decode(Base64Encode(s)).value(), s);
    EXPECT_EQ(Base64Decode(Base64URLEncode(s)).value(), s);
  }
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  EXPECT_EQ(Base64URLEncode("\xfb\xff"), "-_8");
  EXPECT_FALSE(Base64Decode("ab$d").has_value());
  EXPECT_FALSE(Base64Decode("a").has_value());
}

TEST(Sha256, KnownDigest) {
  EXPECT_EQ(HexEncode(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace quorvane
