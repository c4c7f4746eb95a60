#pragma once
// The one number formatter of instant answers.

#include <string>

namespace quorvane::instant {

// Formats a value for display:
// - NaN is "Not a Number", infinities are "Infinity" and "-Infinity";
// - magnitudes of 1e9 and above, or between 0 and 1e-6, use 12 significant digits,
//   in exponent form ("2e+12", "1.5e-07") when the decimal exponent is below -4 or
//   at least 12;
// - everything else uses `precision` digits after the point (6 when precision is 0
//   or less), correctly rounded;
// trailing zeros of a fraction and a bare trailing point are dropped; the sign of
// a negative value that rounds to zero stays ("-0").
std::string FormatNumber(int precision, double value);

}  // namespace quorvane::instant
