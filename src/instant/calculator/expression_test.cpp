/*
 * Exercises the expression parser and evaluator directly, without the calculator's rewriting of
 * typed notation. The fixture supplies its own small function table and two parameters, and eval
 * chains Parse and Evaluate so that an error from either comes back the same way. Tests that must
 * pin a failure to the parsing phase therefore call Parse themselves.
 */
#include "instant/calculator/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quorvane::instant::calculator {
namespace {

class ExpressionTest : public ::testing::Test {
 protected:
  ExpressionTest() {
    functions_["max"] = [](std::span<const double> args) -> Expected<double> {
      // The guard comes first because args[0] on an empty span is undefined. It also provides an
      // error raised by a function rather than by the parser.
      if (args.empty()) return Fail("no arguments");
      double m = args[0];
      for (double a : args) m = std::max(m, a);
      return m;
    };
    // Reports how many arguments arrived, which makes an empty list observable as 0.
    functions_["count"] = [](std::span<const double> args) -> Expected<double> {
      return static_cast<double>(args.size());
    };
  }

  Expected<double> eval(std::string_view text) {
    auto e = Expression::Parse(text, functions_);
    if (!e) return std::unexpected(e.error());
    return e->Evaluate(params_);
  }

  FunctionTable functions_;
  // The name y_2 checks that digits and underscores are accepted inside a name.
  Parameters params_ = {{"x", 4}, {"y_2", 0.5}};
};

// The "%" and "*" rows show equal rank read from the left: 7 % 4 * 2 is 3 * 2 = 6, and 2 * 7 % 4
// is 14 % 4 = 2.
TEST_F(ExpressionTest, PrecedenceAssociativityAndUnaryMinus) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"1 + 2 * 3", 7}, {"(1 + 2) * 3", 9},     {"8 / 4 / 2", 1},    {"10 - 4 - 3", 3},
      {"7 % 4 * 2", 6}, {"2 * 7 % 4", 2},       {"-2 * 3", -6},      {"--2", 2},
      {"3 - -2", 5},    {"-(1 + 1)", -2},       {"-7 % 3", -1},      {"7.5 % 2", 1.5},
      {".5 + 5.", 5.5}, {"x * y_2", 2},         {" x\u00a0+ 1 ", 5}, {"max(1, x, 3)", 4},
      {"count()", 0},   {"count ( 1 , 2 )", 2},
  };
  for (const auto& c : cases) {
    auto v = eval(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().Text();
    EXPECT_DOUBLE_EQ(*v, c.want) << c.text;
  }
}

TEST_F(ExpressionTest, DivisionByZeroIsIeeeNotAnError) {
  EXPECT_EQ(eval("1 / 0").value(), INFINITY);
  EXPECT_EQ(eval("-1 / 0").value(), -INFINITY);
  EXPECT_TRUE(std::isnan(eval("0 / 0").value()));
}

TEST_F(ExpressionTest, ErrorsAreValues) {
  // "2^3" belongs here because the evaluator has no "^"; the calculator turns powers into pow
  // calls before parsing.
  for (const char* bad : {"", "1 +", "* 2", "(1", "1)", "1 2", "max(1,", "max 1", "1..2", ".", "+1", "2^3", "a b",
                          "nope(1)", "1 # 2", "()", "max(,1)"}) {
    EXPECT_FALSE(Expression::Parse(bad, functions_).has_value()) << bad;
  }
  // This parses, since z could be supplied later; only evaluation finds it missing.
  auto unknown = eval("x + z");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(), "unknown parameter z");
  auto fnError = eval("1 + max()");
  ASSERT_FALSE(fnError.has_value());
  EXPECT_EQ(fnError.error().Text(), "no arguments");
}

TEST_F(ExpressionTest, NestingIsBounded) {
  auto nested = [](int depth) { return std::string(depth, '(') + "1" + std::string(depth, ')'); };
  // Exactly 64 levels pass and 65 fail, so the limit is inclusive.
  EXPECT_TRUE(eval(nested(Expression::kMaxDepth)).has_value());
  EXPECT_FALSE(Expression::Parse(nested(Expression::kMaxDepth + 1), functions_).has_value());
  EXPECT_FALSE(Expression::Parse(std::string(100000, '-') + "1", functions_).has_value());
  std::string calls;
  // Call brackets count towards the same limit as plain ones, so 100 nested calls are refused.
  for (int i = 0; i < 100; ++i) calls += "max(";
  calls += "1" + std::string(100, ')');
  EXPECT_FALSE(Expression::Parse(calls, functions_).has_value());

  // A long flat chain is not nesting: it evaluates on the explicit stack.
  std::string chain = "1";
  // Each addition runs as soon as its right operand is pushed, so the stack never holds more than
  // two values here.
  for (int i = 0; i < 100000; ++i) chain += "+1";
  EXPECT_EQ(eval(chain).value(), 100001);
}

}  // namespace
}  // namespace quorvane::instant::calculator
