#pragma once
// The colour provider: answers "#ff8000", "#abc", "rgb(255, 128, 0)",
// "rgba(255,128,0,0.5)", "rgb 255 128 0" or a grey "rgb(128)" with one "color"
// result in hex, RGB and HSL notation and a swatch. Stateless.

#include <string_view>
#include <vector>

#include "instant/processor.h"

namespace quorvane::instant::color {

struct HSL {
  double hue = 0;         // degrees, 0 to 360
  double saturation = 0;  // 0 to 1
  double lightness = 0;   // 0 to 1
};

HSL rgbToHsl(int r, int g, int b);

// The answer for one colour (channels 0 to 255).
Result buildResult(int r, int g, int b);

class Provider final : public instant::Provider {
 public:
  Expected<std::vector<Result>> Evaluate(std::string_view query) override;
  std::string_view TypeName() const override { return "color.Provider"; }
};

}  // namespace quorvane::instant::color
