#pragma once
// The calculator's arithmetic expression evaluator.
//
// Syntax: decimal literals with an optional fraction ("2", "2.5", ".5"); binary
// "+", "-", "*", "/" and "%" (floating-point remainder) with "*", "/", "%" binding
// tighter than "+", "-", all left-associative; unary minus; parentheses; parameter
// names; calls name(arg, ...) of the functions given at parse time. Arithmetic is
// IEEE: x/0 is an infinity, 0/0 is NaN. Nesting deeper than kMaxDepth is refused,
// and evaluation runs on an explicit stack, so no input can exhaust the call stack.

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quorvane::instant::calculator {

// A custom function: its evaluated arguments in, one value or an error out.
using Function = std::function<Expected<double>(std::span<const double> args)>;
using FunctionTable = std::map<std::string, Function, std::less<>>;
using Parameters = std::map<std::string, double, std::less<>>;

class Expression {
 public:
  static constexpr int kMaxDepth = 64;

  // Parses `text`; fails on any syntax error or an unknown function name. The
  // table must outlive the expression.
  static Expected<Expression> Parse(std::string_view text, const FunctionTable& functions);

  // Evaluates with the given parameter values; fails on an unknown parameter name
  // or an error returned by a function.
  Expected<double> Evaluate(const Parameters& parameters) const;

 private:
  enum class Op { Push, Param, Neg, Add, Sub, Mul, Div, Mod, Call };
  struct Instruction {
    Op op = Op::Push;
    double value = 0;              // Push
    std::string name;              // Param
    const Function* fn = nullptr;  // Call
    int argc = 0;                  // Call
  };
  class Parser;

  std::vector<Instruction> code_;  // postfix order
};

}  // namespace quorvane::instant::calculator
