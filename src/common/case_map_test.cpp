#include "common/case_map.h"

#include <gtest/gtest.h>

#include "common/constant_time.h"

namespace quorvane {
namespace {

// The answers both systems' tables give; the index, the clipboard search and the
// assistant rely on them alike on Linux and Windows.
TEST(CaseMap, SimpleMappingOfSingleCodePoints) {
  struct Case {
    char32_t in, lower, upper;
  } cases[] = {
      {U'A', U'a', U'A'}, {U'z', U'z', U'Z'},    {U'Ä', U'ä', U'Ä'},
      {U'Σ', U'σ', U'Σ'}, {U'Ж', U'ж', U'Ж'},    {U'Ａ', U'ａ', U'Ａ'},  // fullwidth
      {U'𐐀', U'𐐨', U'𐐀'},                                                // Deseret, beyond the basic plane
      {U'ß', U'ß', U'ß'},                                                // its upper case is two letters: kept
      {U'1', U'1', U'1'}, {U'中', U'中', U'中'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LowerRune(c.in), c.lower) << static_cast<unsigned>(c.in);
    EXPECT_EQ(UpperRune(c.in), c.upper) << static_cast<unsigned>(c.in);
  }
}

TEST(CaseMap, FullLowerCaseOfText) {
  EXPECT_EQ(LowerFull("Straße ÄÖÜ ΑΒΓ Ǆ"), "straße äöü αβγ ǆ");
  EXPECT_EQ(LowerFull(""), "");
  EXPECT_EQ(LowerFull("a\xff"), "a\xEF\xBF\xBD");  // an invalid byte becomes U+FFFD
}

TEST(CaseMap, CompatibilityDecomposition) {
  EXPECT_EQ(DecomposeCompatibility("é"), "e\xCC\x81");  // e and a combining acute
  EXPECT_EQ(DecomposeCompatibility("Ｆ①ﬁ"), "F1fi");
  EXPECT_EQ(DecomposeCompatibility("ß 日本 abc"), "ß 日本 abc");
  EXPECT_EQ(DecomposeCompatibility(""), "");
}

TEST(ConstantTimeEquals, SameBytesOnly) {
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals("s3cret", "s3cret"));
  EXPECT_FALSE(ConstantTimeEquals("s3cret", "s3creT"));
  EXPECT_FALSE(ConstantTimeEquals("s3cret", "s3cre"));
  EXPECT_FALSE(ConstantTimeEquals(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

}  // namespace
}  // namespace quorvane
