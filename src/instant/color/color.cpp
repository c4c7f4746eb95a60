/*
 * Turns a typed colour into at most one result. A query that begins with '#' is tried as hex and
 * as nothing else; other text is lower-cased and tried against the three-channel patterns, then
 * the grey ones. Both ways end in buildResult, which writes the hex, RGB and HSL texts from the
 * same three integers. A query that fits no pattern, or has a channel above 255, gives an empty
 * list and not an error.
 */
#include "instant/color/color.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <re2/re2.h>

#include "instant/text.h"

namespace quorvane::instant::color {
namespace {

const RE2& hexPattern() {
  static const RE2 re("^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$");
  return re;
}
// The alpha part is matched but not captured, so it is accepted in a query and left out of the
// answer.
const RE2& rgbBrackets() {
  static const RE2 re(
      R"(^rgba?\(\s*([0-9]{1,3})\s*,\s*([0-9]{1,3})\s*,\s*([0-9]{1,3})(?:\s*,\s*(?:[0-9]*\.?[0-9]+))?\s*\)$)");
  return re;
}
const RE2& rgbPlain() {
  static const RE2 re(
      R"(^rgba?\s+([0-9]{1,3})(?:\s*,\s*|\s+)([0-9]{1,3})(?:\s*,\s*|\s+)([0-9]{1,3})(?:\s*,\s*(?:[0-9]*\.?[0-9]+))?$)");
  return re;
}
const RE2& greyBrackets() {
  static const RE2 re(R"(^rgba?\(\s*([0-9]{1,3})\s*\)$)");
  return re;
}
const RE2& greyPlain() {
  static const RE2 re(R"(^rgba?\s+([0-9]{1,3})$)");
  return re;
}

// A channel of at most three decimal digits; above 255 is no colour.
std::optional<int> channel(std::string_view text) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0 || v > 255) return std::nullopt;
  return v;
}

// The caller must have checked that c is a hex digit; other characters would fall through to the
// last line and give a meaningless number.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

Result fromHex(std::string_view text) {
  std::string_view digits = text.substr(1);
  std::string six;
  if (digits.size() == 3) {
    // Each short digit is doubled: "abc" becomes "aabbcc", so byte(0) is 10 * 16 + 10 = 170.
    for (char c : digits) six.append(2, c);
  } else {
    six = digits;
  }
  auto byte = [&](int i) { return hexDigit(six[2 * i]) * 16 + hexDigit(six[2 * i + 1]); };
  return buildResult(byte(0), byte(1), byte(2));
}

std::vector<Result> fromRGBMatches(std::string_view r, std::string_view g, std::string_view b) {
  auto rv = channel(r), gv = channel(g), bv = channel(b);
  if (!rv || !gv || !bv) return {};
  return {buildResult(*rv, *gv, *bv)};
}

std::vector<Result> fromRGBSingle(std::string_view value) {
  auto v = channel(value);
  if (!v) return {};
  return {buildResult(*v, *v, *v)};
}

}  // namespace

HSL rgbToHsl(int r, int g, int b) {
  double rf = r / 255.0, gf = g / 255.0, bf = b / 255.0;
  double max = std::max({rf, gf, bf});
  double min = std::min({rf, gf, bf});
  HSL out;
  out.lightness = (max + min) / 2;
  // Grey: hue and saturation stay 0. Returning here also keeps the divisions below from a zero
  // divisor.
  if (max == min) return out;
  double d = max - min;
  // For 200, 150, 250 the lightness is 0.784 and d is 0.392, so this gives 0.392 / 0.431 = 0.909,
  // shown as 91%.
  out.saturation = out.lightness > 0.5 ? d / (2 - max - min) : d / (max + min);
  double h = 0;
  if (max == rf) {
    // With less green than blue the quotient is negative, and adding 6 turns it round the circle:
    // 255, 0, 128 gives -0.502 + 6 = 5.498, or 329.9 degrees.
    h = (gf - bf) / d + (gf < bf ? 6 : 0);
  } else if (max == gf) {
    h = (bf - rf) / d + 2;
  } else {
    h = (rf - gf) / d + 4;
  }
  out.hue = h * 60;
  return out;
}

Result buildResult(int r, int g, int b) {
  std::string hex = fmt::format("#{:02X}{:02X}{:02X}", r, g, b);
  std::string rgb = fmt::format("rgb({}, {}, {})", r, g, b);
  HSL hsl = rgbToHsl(r, g, b);
  // std::round takes halves away from zero.
  std::string hslText = fmt::format("hsl({}°, {}%, {}%)", static_cast<int>(std::round(hsl.hue)),
                                    static_cast<int>(std::round(hsl.saturation * 100)),
                                    static_cast<int>(std::round(hsl.lightness * 100)));
  return Result{
      .Type = std::string(kColor),
      .Title = hex,
      .Subtitle = rgb,
      .Value = hex,
      .CopyValue = hex,
      .Details = {{"RGB", rgb, rgb}, {"HSL", hslText, hslText}},
      .Color = ColorInfo{.Hex = hex, .RGB = rgb, .HSL = hslText, .Preview = hex},
      .Metadata = {},
  };
}

Expected<std::vector<Result>> Provider::Evaluate(std::string_view query) {
  std::string_view q = TrimUnicodeSpace(query);
  if (q.empty()) return std::vector<Result>{};
  if (q.front() == '#') {
    if (RE2::FullMatch(q, hexPattern())) return std::vector<Result>{fromHex(q)};
    return std::vector<Result>{};
  }
  std::string lower = AsciiLower(q);
  // The pieces point into lower, which has to outlive them.
  re2::StringPiece r, g, b;
  if (RE2::FullMatch(lower, rgbBrackets(), &r, &g, &b) || RE2::FullMatch(lower, rgbPlain(), &r, &g, &b)) {
    return fromRGBMatches(r, g, b);
  }
  if (RE2::FullMatch(lower, greyBrackets(), &r) || RE2::FullMatch(lower, greyPlain(), &r)) {
    return fromRGBSingle(r);
  }
  return std::vector<Result>{};
}

}  // namespace quorvane::instant::color
