#include "instant/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane::instant {
namespace {

TEST(FormatNumber, PrecisionExponentsSignedZeroAndNonFiniteValues) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    int precision;
    double value;
    const char* want;
  } cases[] = {
      {8, 0.1 + 0.2, "0.3"},
      {8, 1.0 / 3, "0.33333333"},
      {8, 100, "100"},
      {8, 1e9, "1000000000"},
      {8, 2e12, "2e+12"},
      {8, 1.5e-7, "1.5e-07"},
      {4, 6.21371192, "6.2137"},
      {2, 0.004, "0"},
      {2, -0.004, "-0"},
      {8, kInf, "Infinity"},
      {8, -kInf, "-Infinity"},
      {8, std::nan(""), "Not a Number"},
      {6, 1234567890.5, "1234567890.5"},
      {8, 3e9, "3000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatNumber(c.precision, c.value), c.want) << c.precision << ", " << c.value;
  }
}

TEST(FormatNumber, RoundingNotationAndDefaultPrecision) {
  struct Case {
    int precision;
    double value;
    const char* want;
  } cases[] = {
      {0, 1.0 / 3, "0.333333"},  // precision 0 or less means 6
      {-3, 2.5, "2.5"},
      {2, 0.125, "0.12"},                // 0.125 is exact: round half to even
      {2, 0.135, "0.14"},                // 0.135 is stored slightly above
      {2, 1.005, "1"},                   // 1.005 is stored slightly below
      {2, 999999999.999, "1000000000"},  // rounds up past 1e9 in fixed form
      {8, 123456789012345.0, "1.23456789012e+14"},
      {8, 1e11, "100000000000"},  // exponent 11 stays plain
      {8, 1e-6, "0.000001"},      // 1e-6 itself is fixed
      {8, 0.00012, "0.00012"},
      {8, -2.5e-8, "-2.5e-08"},
      {8, 0, "0"},
      {8, -0.0, "-0"},
      {3, 1000000, "1000000"},  // integer zeros are never stripped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatNumber(c.precision, c.value), c.want) << c.precision << ", " << c.value;
  }
}

}  // namespace
}  // namespace quorvane::instant
