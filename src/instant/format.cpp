/*
 * Picks general or fixed notation by magnitude, lets std::to_chars do the rounding, then trims
 * padding zeros from the text.
 */
#include "instant/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quorvane::instant {

std::string FormatNumber(int precision, double value) {
  if (std::isnan(value)) return "Not a Number";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";

  // Fixed notation is used only below 1e9, so 40 digits after the point still fit.
  char buf[128];
  double a = std::fabs(value);
  std::to_chars_result r;
  if (a >= 1e9 || (a > 0 && a < 1e-6)) {
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 12);
  } else {
    int digits = precision <= 0 ? 6 : std::min(precision, 40);
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
  }
  std::string text(buf, r.ptr);

  // Both conditions protect zeros that carry value: 1e9 prints as "1000000000" and would shrink to
  // "1", and "1.5e+20" would become "1.5e+2".
  if (text.find('.') != std::string::npos && text.find('e') == std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text.empty() || text == "-") return "0";
  return text;
}

}  // namespace quorvane::instant
