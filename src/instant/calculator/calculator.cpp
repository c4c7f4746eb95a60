#include "instant/calculator/calculator.h"

#include <array>
#include <cmath>
#include <string>

#include "instant/format.h"
#include "instant/text.h"

namespace quorvane::instant::calculator {
namespace {

constexpr double kPi = 3.141592653589793;

struct Prepared {
  std::string expression;  // what the evaluator gets
  std::string display;     // what the user asked, for the subtitle
};

// Separators RE2 and Go call \s: the runs of these collapse to one space.
bool isRegexSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isBlank(char c) { return isRegexSpace(c) || c == '\v'; }
bool isWordChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '.' || c == '_'; }

// Index of the "(" matching the ")" at `close`, or npos.
size_t matchLeft(std::string_view s, size_t close) {
  int depth = 0;
  for (size_t i = close + 1; i-- > 0;) {
    if (s[i] == ')') ++depth;
    if (s[i] == '(' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// Index of the ")" matching the "(" at `open`, or npos.
size_t matchRight(std::string_view s, size_t open) {
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

struct Operand {
  size_t begin = 0;  // first byte of the operand in the text
  size_t end = 0;    // one past its last byte
  bool empty() const { return begin == end; }
};

// The base of a power, scanning left from `index` (the byte before the "^"): a
// bracketed group with the function name before it, or a run of name/number
// characters, with a directly preceding sign when that sign is unary.
Operand extractLeftOperand(std::string_view s, size_t index) {
  size_t i = index + 1;  // one past the candidate byte
  while (i > 0 && isBlank(s[i - 1])) --i;
  if (i == 0) return {};
  size_t last = i - 1;
  if (s[last] == ')') {
    size_t open = matchLeft(s, last);
    if (open == std::string_view::npos) return {};
    size_t start = open;
    while (start > 0 && (IsAsciiLetter(s[start - 1]) || s[start - 1] == '_')) --start;
    return {start, last + 1};
  }
  size_t start = i;
  while (start > 0 && isWordChar(s[start - 1])) --start;
  if (start > 0 && (s[start - 1] == '+' || s[start - 1] == '-')) {
    size_t k = start - 1;
    while (k > 0 && isBlank(s[k - 1])) --k;
    static constexpr std::string_view kBefore = "+-*/^%,(";
    if (k == 0 || kBefore.find(s[k - 1]) != std::string_view::npos) --start;
  }
  return {start, i};
}

// The exponent, scanning right from `index` (the byte after the "^"): a bracketed
// group, a function call, or a signed number. A bare name is not taken.
Operand extractRightOperand(std::string_view s, size_t index) {
  size_t i = index;
  while (i < s.size() && isBlank(s[i])) ++i;
  if (i == s.size()) return {};
  if (s[i] == '(') {
    size_t close = matchRight(s, i);
    if (close == std::string_view::npos) return {};
    return {i, close + 1};
  }
  if (IsAsciiLetter(s[i])) {
    size_t j = i;
    while (j < s.size() && (IsAsciiLetter(s[j]) || s[j] == '_')) ++j;
    if (j == s.size() || s[j] != '(') return {};
    size_t close = matchRight(s, j);
    if (close == std::string_view::npos) return {};
    return {i, close + 1};
  }
  size_t j = i;
  if (s[j] == '+' || s[j] == '-') ++j;
  while (j < s.size() && (IsAsciiDigit(s[j]) || s[j] == '.')) ++j;
  return {i, j};
}

// Rewrites a^b as pow(a,b), the last "^" first, so powers associate to the right.
std::string replaceExponentOperators(std::string text) {
  for (;;) {
    size_t caret = text.rfind('^');
    if (caret == std::string::npos || caret == 0) return text;
    Operand left = extractLeftOperand(text, caret - 1);
    Operand right = extractRightOperand(text, caret + 1);
    if (left.empty() || right.empty()) return text;
    std::string_view s = text;
    std::string rewritten = "pow(";
    rewritten.append(TrimUnicodeSpace(s.substr(left.begin, left.end - left.begin)));
    rewritten += ',';
    rewritten.append(TrimUnicodeSpace(s.substr(right.begin, right.end - right.begin)));
    rewritten += ')';
    text.replace(left.begin, right.end - left.begin, rewritten);
  }
}

Prepared prepare(std::string_view query) {
  std::string_view trimmed = TrimUnicodeSpace(query);
  if (trimmed.empty()) return {};
  std::string_view display = trimmed;
  while (!display.empty() && display.back() == '=') display.remove_suffix(1);
  display = TrimUnicodeSpace(display);

  std::string expr;
  expr.reserve(display.size());
  for (size_t i = 0; i < display.size();) {
    auto [r, len] = DecodeRune(display, i);
    if (r == 'x' || r == 'X' || r == U'×') {
      expr += '*';
    } else if (r == U'÷') {
      expr += '/';
    } else if (r == ',') {
      // thousands separator
    } else if (r < 0x80 && isRegexSpace(static_cast<char>(r))) {
      if (expr.empty() || expr.back() != ' ') expr += ' ';
    } else {
      expr.append(display.substr(i, len));
    }
    i += len;
  }
  return {replaceExponentOperators(std::string(TrimUnicodeSpace(expr))), std::string(display)};
}

constexpr std::array<std::string_view, 11> kAllowedNames = {"pi",   "tau", "e",  "sin", "cos", "tan",
                                                            "sqrt", "log", "ln", "abs", "pow"};
constexpr std::array<std::string_view, 8> kFunctionNames = {"sin", "cos", "tan", "sqrt", "log", "ln", "abs", "pow"};

bool acceptableWord(std::string_view word) {
  for (auto name : kAllowedNames) {
    if (word == name) return true;
  }
  for (auto name : kFunctionNames) {
    if (name.starts_with(word)) return true;
  }
  return false;
}

// A cheap test that the text is made of numbers, operators, brackets and known
// names only, with a digit and either an operator or a bracket.
bool looksArithmetic(std::string_view expr) {
  std::string word;
  bool digit = false;
  bool op = false;
  for (size_t i = 0; i < expr.size();) {
    auto [r, len] = DecodeRune(expr, i);
    i += len;
    if (r >= '0' && r <= '9') {
      word.clear();
      digit = true;
    } else if (r == '+' || r == '-' || r == '*' || r == '/' || r == '^' || r == '%') {
      word.clear();
      op = true;
    } else if (r == '(' || r == ')' || r == ',' || r == '.' || IsSpaceRune(r)) {
      word.clear();
    } else if (r < 0x80 && IsAsciiLetter(static_cast<char>(r))) {
      word += static_cast<char>(r >= 'A' && r <= 'Z' ? r - 'A' + 'a' : r);
    } else {
      // Other letters can never spell an allowed name; anything else is not arithmetic.
      return false;
    }
    if (!word.empty() && !acceptableWord(word)) return false;
  }
  return digit && (op || expr.find('(') != std::string_view::npos);
}

Expected<double> getSingleNumber(std::span<const double> args) {
  if (args.size() != 1) return Fail("expected single argument");
  return args[0];
}

// A one-argument function from a plain formula.
Function unary(double (*f)(double)) {
  return [f](std::span<const double> args) -> Expected<double> {
    auto x = getSingleNumber(args);
    if (!x) return x;
    return f(*x);
  };
}

const Parameters& constants() {
  static const Parameters kConstants = {{"pi", kPi}, {"tau", 6.283185307179586}, {"e", 2.718281828459045}};
  return kConstants;
}

}  // namespace

Provider::Provider() {
  functions_["sin"] = unary([](double x) { return std::sin(x * kPi / 180); });
  functions_["cos"] = unary([](double x) { return std::cos(x * kPi / 180); });
  functions_["tan"] = unary([](double x) { return std::tan(x * kPi / 180); });
  functions_["abs"] = unary([](double x) { return std::fabs(x); });
  functions_["sqrt"] = [](std::span<const double> args) -> Expected<double> {
    auto x = getSingleNumber(args);
    if (!x) return x;
    if (*x < 0) return Fail("square root of a negative number");
    return std::sqrt(*x);
  };
  functions_["log"] = [](std::span<const double> args) -> Expected<double> {
    auto x = getSingleNumber(args);
    if (!x) return x;
    if (*x <= 0) return Fail("logarithm domain");
    return 0.4342944819032518 * std::log(*x);
  };
  functions_["ln"] = [](std::span<const double> args) -> Expected<double> {
    auto x = getSingleNumber(args);
    if (!x) return x;
    if (*x <= 0) return Fail("logarithm domain");
    return std::log(*x);
  };
  functions_["pow"] = [](std::span<const double> args) -> Expected<double> {
    if (args.size() != 2) return Fail("pow expects two arguments");
    return std::pow(args[0], args[1]);
  };
}

Expected<std::vector<Result>> Provider::Evaluate(std::string_view query) {
  std::vector<Result> out;
  if (query.size() > kMaxQueryBytes) return out;
  Prepared p = prepare(query);
  if (p.expression.empty() || !looksArithmetic(p.expression)) return out;
  auto expression = Expression::Parse(p.expression, functions_);
  if (!expression) return out;
  auto value = expression->Evaluate(constants());
  if (!value) return out;
  double v = std::fabs(*value) < 1e-10 ? 0 : *value;
  std::string text = FormatNumber(8, v);
  out.push_back(Result{
      .Type = std::string(kCalculation),
      .Title = text,
      .Subtitle = p.display.empty() ? std::string(query) : p.display,
      .Value = text,
      .CopyValue = text,
      .Details = {},
      .Color = std::nullopt,
      .Metadata = {{"expression", p.expression}},
  });
  return out;
}

}  // namespace quorvane::instant::calculator
