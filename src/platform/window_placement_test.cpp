#include "platform/window_placement.h"

#include <gtest/gtest.h>

namespace quorvane::platform {
namespace {

// The bar opens a fifth of the way down the monitor it is shown on, and the
// expanded list (700x600) still fits on the common laptop and desktop screens.
TEST(WindowPlacement, BarOpensAFifthDownAndTheFullListFits) {
  struct Case {
    ScreenRect workArea;
    ScreenRect bar;
  };
  const Case cases[] = {
      {{0, 0, 1280, 800}, {290, 160, 700, 70}},
      {{0, 0, 1366, 768}, {333, 153, 700, 70}},
      {{0, 0, 1920, 1080}, {610, 216, 700, 70}},
      // A top panel of 32 px and a second monitor to the right of the first.
      {{1920, 32, 2560, 1408}, {1920 + 930, 32 + 281, 700, 70}},
  };
  for (const Case& c : cases) {
    const ScreenRect bar = PlaceLauncherWindow(c.workArea, 700, 70);
    EXPECT_EQ(bar, c.bar) << c.workArea.width << "x" << c.workArea.height;
    const ScreenRect list = KeepInsideWorkArea(c.workArea, {bar.x, bar.y, 700, 600});
    EXPECT_EQ(list, (ScreenRect{bar.x, bar.y, 700, 600})) << "the list should open in place";
  }
}

TEST(WindowPlacement, WindowsThatWouldLeaveTheWorkAreaAreMovedAndShrunkIntoIt) {
  const ScreenRect small{0, 24, 1024, 576};  // 1024x600 netbook with a top panel
  struct Case {
    ScreenRect in;
    ScreenRect out;
  };
  const Case cases[] = {
      {{162, 139, 700, 600}, {162, 24, 700, 576}},   // taller than the area: shrunk, top at the panel
      {{162, 139, 700, 400}, {162, 139, 700, 400}},  // fits where it is: unchanged
      {{162, 300, 700, 400}, {162, 200, 700, 400}},  // bottom would overflow: moved up
      {{-50, 10, 700, 70}, {0, 24, 700, 70}},        // dragged past the top-left corner
      {{900, 100, 700, 70}, {324, 100, 700, 70}},    // dragged past the right edge
      {{0, 24, 2000, 70}, {0, 24, 1024, 70}},        // wider than the area
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeepInsideWorkArea(small, c.in), c.out)
        << c.in.x << "," << c.in.y << " " << c.in.width << "x" << c.in.height;
  }
  // A 700x600 list on the small screen opened from the usual bar position.
  const ScreenRect bar = PlaceLauncherWindow(small, 700, 70);
  EXPECT_EQ(bar, (ScreenRect{162, 24 + 115, 700, 70}));
}

}  // namespace
}  // namespace quorvane::platform
