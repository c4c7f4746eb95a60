#include "indexer/text.h"

#include <random>

#include <gtest/gtest.h>

#include "platform/testing/wine.h"

namespace quorvane::indexer {
namespace {

TEST(LowerText, MapsEachCharacterAndKeepsInvalidBytes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"My-Report_2024.PDF", "my-report_2024.pdf"},
      {"ÜBER Straße", "über straße"},
      {"\xC8\xBA", "\xE2\xB1\xA5"},  // U+023A grows to three bytes
      {"a\xFF\xC3Z", "a\xFF\xC3z"},  // invalid bytes pass through
      {"ΑΒΓ", "αβγ"},
  };
  for (const Case& c : cases) EXPECT_EQ(LowerText(c.in), c.want) << c.in;

  QV_SKIP_UNDER_WINE("Wine's case table does not lower-case U+0130 and U+212A");
  const Case shrinking[] = {
      {"\xC4\xB0stanbul", "istanbul"},  // U+0130 lower-cases to a one-byte "i"
      {"\xE2\x84\xAA", "k"},            // KELVIN SIGN
  };
  for (const Case& c : shrinking) EXPECT_EQ(LowerText(c.in), c.want) << c.in;
}

// Both systems' tables: ICU on Linux, NormalizeString under Windows.
TEST(FoldText, DropsAccentsAndSpellsOutLettersThatDoNotDecompose) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Résumé.PDF", "resume.pdf"},
      {"Über Uns", "uber uns"},
      {"Ångström Çà", "angstrom ca"},
      {"Straße ẞ", "strasse ss"},
      {"Ærø Œuvre Øresund", "aero oeuvre oresund"},
      {"Łódź Đặng ðe Þór ı", "lodz dang de thor i"},
      {"ﬁle ① Ｆｕｌｌ", "file 1 full"},       // compatibility forms
      {"Отчёт Йод", "отчет иод"},              // other scripts lose their accents too
      {"が", "か"},                            // and kana their voicing marks
      {"日本語 ελληνικά", "日本語 ελληνικα"},  // what has none stays
      {"My-Report_2024", "my-report_2024"},
      {"a\xFF\xC3z", "a\xFF\xC3z"},  // invalid bytes pass through
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FoldText(c.in), c.want) << c.in;
  EXPECT_FALSE(HasNonASCII("plain.txt"));
  EXPECT_TRUE(HasNonASCII("café"));
}

TEST(FindSubstring, AgreesWithStdFindOnRandomText) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> letter(0, 3);
  for (int round = 0; round < 2000; ++round) {
    std::string hay(rng() % 80, 'a');
    for (char& c : hay) c = static_cast<char>('a' + letter(rng));
    std::string needle(rng() % 5, 'a');
    for (char& c : needle) c = static_cast<char>('a' + letter(rng));
    const size_t from = hay.empty() ? 0 : rng() % (hay.size() + 2);
    ASSERT_EQ(FindSubstring(hay, needle, from), std::string_view(hay).find(needle, from))
        << hay << " / " << needle << " from " << from;
  }
}

TEST(FindSubstring, NeverReadsPastTheView) {
  // The match lies just beyond the view: a vectorised loop must not see it.
  const std::string buffer = std::string(40, 'x') + "ab";
  const std::string_view view(buffer.data(), 40);
  EXPECT_EQ(FindSubstring(view, "xa"), std::string_view::npos);
  EXPECT_EQ(FindSubstring(buffer, "xab"), 39u);
}

}  // namespace
}  // namespace quorvane::indexer
