/*
 * Covers non-ASCII letters and an invalid byte, which must survive mapping unchanged.
 */
#include "ai/text.h"

#include <gtest/gtest.h>

namespace quorvane::ai {
namespace {

TEST(Text, CaseMappingAndRuneCounts) {
  EXPECT_EQ(toLower("WWW.Example.COM"), "www.example.com");
  EXPECT_EQ(toLower("ÉCOLE"), "école");
  EXPECT_EQ(toUpper("de-de"), "DE-DE");
  EXPECT_EQ(toLower("A\xffZ"), "a\xffz");
  // Four code points in seven bytes.
  EXPECT_EQ(runeCount("añb€"), 4u);
  EXPECT_EQ(firstRunes("añb€", 2), "añ");
  EXPECT_EQ(firstRunes("ab", 5), "ab");
}

}  // namespace
}  // namespace quorvane::ai
