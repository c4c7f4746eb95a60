#include "instant/calculator/calculator.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::instant::calculator {
namespace {

// The title of the one answer, or "<none>".
std::string answer(Provider& p, std::string_view query) {
  auto r = p.Evaluate(query);
  // A non-fatal check: an error is recorded as a failure, and the guard below then keeps the
  // helper from dereferencing it.
  EXPECT_TRUE(r.has_value()) << "the calculator never reports an error";
  if (!r || r->empty()) return "<none>";
  EXPECT_EQ(r->size(), 1u);
  return r->front().Title;
}

// Signs and powers depend on the text around them. In "-3^2" the minus has nothing before it, so
// it belongs to the base and gives 9; in "5-3^2" it follows a digit, so it subtracts and gives -4.
// cos(90) comes out of floating point as a tiny nonzero value, and the 1e-10 cutoff in Evaluate
// turns it into "0".
TEST(Calculator, AnswersAndRefusals) {
  Provider p;
  struct Case {
    const char* query;
    const char* want;
  } cases[] = {
      // everyday notation
      {"2 x 3 =", "6"},
      {"2×3", "6"},
      {"2 * 3", "6"},
      {"6÷4", "1.5"},
      {"1,000 + 1", "1001"},
      {"10 % 3", "1"},
      {"1000000*1000", "1000000000"},
      {"  (7)  ", "7"},
      {"-5", "-5"},
      {"0.1 + 0.2", "0.3"},
      {"1/3", "0.33333333"},
      {"2 + 3 * 4", "14"},
      {"(2 + 3) * 4", "20"},
      {"10 - 2 - 3", "5"},
      {"-(2+3)", "-5"},
      {"e * 2", "5.43656366"},
      {"tau/2 - pi", "0"},
      // powers
      {"2^10", "1024"},
      {"2^3^2", "512"},
      {"-3^2", "9"},
      {"5-3^2", "-4"},
      {"2*-3^2", "18"},
      {"2^(1/2)", "1.41421356"},
      {"2^sqrt(4)", "4"},
      {"(1+1)^3", "8"},
      {"sqrt(16)^2", "16"},
      {"2 ^ 3", "8"},
      {"2^-1", "0.5"},
      // functions
      {"sin(30)", "0.5"},
      {"cos(90)", "0"},
      {"tan(45)", "1"},
      {"log(1000)", "3"},
      {"ln(e^2)", "2"},
      {"abs(-4.5)", "4.5"},
      {"sqrt(16)", "4"},
      {"sqrt(2)", "1.41421356"},
      // IEEE results are words
      {"1/0", "Infinity"},
      {"-1/0", "-Infinity"},
      {"0/0", "Not a Number"},
      {"5 % 0", "Not a Number"},
      // no answer
      {"7", "<none>"},
      {"pi", "<none>"},
      {"ln(e)", "<none>"},  // no digit: not taken for arithmetic
      {"hello", "<none>"},
      {"", "<none>"},
      {"=", "<none>"},
      {"pow(2,3)", "<none>"},  // the comma goes, leaving one argument
      {"ln(0)", "<none>"},
      {"sqrt(-1)", "<none>"},
      {"log(-2)", "<none>"},
      {"PI*2", "<none>"},  // passes the cheap test, but constants are lower case
      {"SQRT(4)", "<none>"},
      {"sq(4)", "<none>"},  // an unfinished function name
      {"2^pi", "<none>"},   // a bare name is not an exponent
      {"2 +", "<none>"},
      {"(2", "<none>"},
      {"2)", "<none>"},
      {"1.2.3 + 1", "<none>"},
      {"2 3 + 1", "<none>"},
      {"10 km to mi", "<none>"},
      {"#ff0000", "<none>"},
      {"2 € 3", "<none>"},
      {"2 + 3 = 5", "<none>"},
      {"1e5 + 1", "<none>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(p, c.query), c.want) << c.query;
  }
}

TEST(Calculator, ResultShowsWhatWasAskedAndWhatWasEvaluated) {
  Provider p;
  auto r = p.Evaluate("2 x 3 =");
  // Fatal on purpose, because front() on an empty vector is undefined.
  ASSERT_TRUE(r && r->size() == 1);
  const Result& res = r->front();
  EXPECT_EQ(res.Type, "calculation");
  EXPECT_EQ(res.Title, "6");
  EXPECT_EQ(res.Value, "6");
  EXPECT_EQ(res.CopyValue, "6");
  // The subtitle loses the trailing "=" but keeps the typed "x", while the Metadata expression has
  // "*" in its place.
  EXPECT_EQ(res.Subtitle, "2 x 3");
  EXPECT_EQ(res.Metadata, (std::map<std::string, std::string>{{"expression", "2 * 3"}}));
  EXPECT_TRUE(res.Details.empty());
  EXPECT_FALSE(res.Color.has_value());
}

// The last "^" is rewritten first: "2^3^2" becomes "2^pow(3,2)" and then "pow(2,pow(3,2))". Each
// round relies on the right operand scan accepting the call written by the round before.
TEST(Calculator, NormalisedExpressions) {
  Provider p;
  struct Case {
    const char* query;
    const char* expression;
  } cases[] = {
      {"2^3^2", "pow(2,pow(3,2))"},      {"-3^2", "pow(-3,2)"},
      {"5-3^2", "5-pow(3,2)"},           {"2*-3^2", "2*pow(-3,2)"},
      {"2 ^ (1/2)", "pow(2,(1/2))"},     {"2^sqrt(4)", "pow(2,sqrt(4))"},
      {"sqrt(16)^2", "pow(sqrt(16),2)"}, {"1,000,000  +\t1 ==", "1000000 + 1"},
      {"3 X 4 ÷ 2", "3 * 4 / 2"},
  };
  for (const auto& c : cases) {
    auto r = p.Evaluate(c.query);
    ASSERT_TRUE(r && r->size() == 1) << c.query;
    EXPECT_EQ(r->front().Metadata.at("expression"), c.expression) << c.query;
  }
}

TEST(Calculator, HostileInputsEndInNoAnswer) {
  Provider p;
  // At 401 bytes this is within kMaxQueryBytes, so it is the parser's limit of 64 levels that
  // refuses it.
  std::string deep(200, '(');
  deep += "1";
  deep += std::string(200, ')');
  EXPECT_EQ(answer(p, deep), "<none>") << "nesting deeper than the evaluator allows";
  // Each minus takes one nesting level, so 60 fit under 64, and an even count cancels out to 1.
  EXPECT_EQ(answer(p, std::string(60, '-') + "1"), "1") << "sixty unary minus signs are still fine";

  std::string towers = "2";
  // Each "^2" becomes one more pow call inside the previous one, so a flat text of 601 bytes
  // reaches the parser 300 levels deep.
  for (int i = 0; i < 300; ++i) towers += "^2";
  EXPECT_EQ(answer(p, towers), "<none>") << "a 300-storey power tower nests too deeply";

  std::string longSum = "1";
  // This makes 1201 bytes, over the 1024 limit, so it is refused before any parsing. The 300-term
  // sum below takes 601 bytes and is evaluated.
  for (int i = 0; i < 600; ++i) longSum += "+1";
  EXPECT_EQ(answer(p, longSum), "<none>") << "longer than any typed expression";
  std::string shortSum = "1";
  for (int i = 0; i < 300; ++i) shortSum += "+1";
  EXPECT_EQ(answer(p, shortSum), "301");

  // Overflow inside pow yields an infinity, which is an answer; overflow while reading a literal
  // is a parse failure, which is not.
  EXPECT_EQ(answer(p, "10^400"), "Infinity");
  EXPECT_EQ(answer(p, std::string(400, '9') + "+1"), "<none>") << "a literal beyond any double";
  EXPECT_EQ(answer(p, std::string("2+\xff\xfe")), "<none>");
}

}  // namespace
}  // namespace quorvane::instant::calculator
