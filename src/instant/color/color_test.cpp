/*
 * Checks the colour provider through Evaluate, and the HSL arithmetic directly through rgbToHsl.
 * Accepted queries are compared field by field with the expected hex, RGB and HSL texts, and
 * rejected ones must give a present but empty list. The provider keeps no state between queries,
 * so one instance serves a whole table of cases.
 */
#include "instant/color/color.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::instant::color {
namespace {

// The table has hex in both lengths, bracketed and plain forms with and without alpha, greys, and
// a maximum in each of the three channels. For #abc blue is the maximum: (170 - 187) / 34 + 4 =
// 3.5, times 60 is 210 degrees.
TEST(Color, RecognisedFormsAndTheirNotations) {
  Provider p;
  struct Case {
    const char* query;
    const char* hex;
    const char* rgb;
    const char* hsl;
  } cases[] = {
      {"#ff0000", "#FF0000", "rgb(255, 0, 0)", "hsl(0°, 100%, 50%)"},
      {"#abc", "#AABBCC", "rgb(170, 187, 204)", "hsl(210°, 25%, 73%)"},
      {"#ABC", "#AABBCC", "rgb(170, 187, 204)", "hsl(210°, 25%, 73%)"},
      {"rgb(255, 128, 0)", "#FF8000", "rgb(255, 128, 0)", "hsl(30°, 100%, 50%)"},
      {"RGB(255,128,0)", "#FF8000", "rgb(255, 128, 0)", "hsl(30°, 100%, 50%)"},
      {"rgb 255 128 0", "#FF8000", "rgb(255, 128, 0)", "hsl(30°, 100%, 50%)"},
      {"rgba(255, 128, 0, 0.5)", "#FF8000", "rgb(255, 128, 0)", "hsl(30°, 100%, 50%)"},
      {"rgba 255, 128 ,0, .5", "#FF8000", "rgb(255, 128, 0)", "hsl(30°, 100%, 50%)"},
      {"  rgb( 255 , 128 , 0 )  ", "#FF8000", "rgb(255, 128, 0)", "hsl(30°, 100%, 50%)"},
      {"rgb(255, 0, 128)", "#FF0080", "rgb(255, 0, 128)", "hsl(330°, 100%, 50%)"},
      {"rgb(128)", "#808080", "rgb(128, 128, 128)", "hsl(0°, 0%, 50%)"},
      {"rgb 128", "#808080", "rgb(128, 128, 128)", "hsl(0°, 0%, 50%)"},
      {"#000000", "#000000", "rgb(0, 0, 0)", "hsl(0°, 0%, 0%)"},
      {"#ffffff", "#FFFFFF", "rgb(255, 255, 255)", "hsl(0°, 0%, 100%)"},
      {"#00ff00", "#00FF00", "rgb(0, 255, 0)", "hsl(120°, 100%, 50%)"},
      {"#0000ff", "#0000FF", "rgb(0, 0, 255)", "hsl(240°, 100%, 50%)"},
      {"rgb(10, 20, 30)", "#0A141E", "rgb(10, 20, 30)", "hsl(210°, 50%, 8%)"},
      {"rgb(200, 150, 250)", "#C896FA", "rgb(200, 150, 250)", "hsl(270°, 91%, 78%)"},
  };
  for (const auto& c : cases) {
    auto r = p.Evaluate(c.query);
    ASSERT_TRUE(r.has_value());
    // ASSERT and not EXPECT, as front() on an empty vector is undefined.
    ASSERT_EQ(r->size(), 1u) << c.query;
    const Result& res = r->front();
    EXPECT_EQ(res.Type, "color");
    EXPECT_EQ(res.Title, c.hex) << c.query;
    EXPECT_EQ(res.Value, c.hex);
    EXPECT_EQ(res.CopyValue, c.hex);
    EXPECT_EQ(res.Subtitle, c.rgb) << c.query;
    EXPECT_EQ(res.Details, (std::vector<Detail>{{"RGB", c.rgb, c.rgb}, {"HSL", c.hsl, c.hsl}})) << c.query;
    EXPECT_EQ(res.Color, (ColorInfo{c.hex, c.rgb, c.hsl, c.hex})) << c.query;
    EXPECT_TRUE(res.Metadata.empty());
  }
}

TEST(Color, HueRoundsToTheNearestDegree) {
  // 255,128,0 has hue 30.118; 255,0,128 has 329.882.
  EXPECT_NEAR(rgbToHsl(255, 128, 0).hue, 30.1, 0.05);
  EXPECT_NEAR(rgbToHsl(255, 0, 128).hue, 329.9, 0.05);
  // Equal channels leave hue and saturation at exactly 0, so these need no tolerance; the
  // lightness is 128 / 255.
  HSL grey = rgbToHsl(128, 128, 128);
  EXPECT_EQ(grey.hue, 0);
  EXPECT_EQ(grey.saturation, 0);
  EXPECT_NEAR(grey.lightness, 0.50196, 1e-5);
}

TEST(Color, UnrecognisedOrOutOfRangeGivesNoAnswer) {
  Provider p;
  // Some fail in the pattern, such as the four digits of rgb(1000, 0, 0) or the space in "#
  // ff0000"; others, such as 300 or 256, match it and are turned down by the range check on the
  // channel.
  for (const char* q : {"rgb(300, 0, 0)", "rgb 0 256 0", "rgb(256)", "ff0000", "#12345", "#ggg", "#ff00001", "# ff0000",
                        "rgb(1, 2)", "rgb(1, 2, 3, 4, 5)", "rgb(1,2,3", "rgb(1000, 0, 0)", "rgba", "rgb(-1, 0, 0)",
                        "hsl(0, 0%, 0%)", "", "   ", "red"}) {
    auto r = p.Evaluate(q);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty()) << q;
  }
}

}  // namespace
}  // namespace quorvane::instant::color
