/*
 * Turns expression text into a flat list of postfix instructions and runs that list on a stack of
 * doubles. Parsing descends from expr through term and unary to primary, and each level emits its
 * operator after the operands, so "1 + 2 * 3" becomes 1 2 3 * +. Function names are resolved while
 * parsing, parameter names only during evaluation. The first error ends either phase and is passed
 * up unchanged.
 */
#include "instant/calculator/expression.h"

#include <charconv>
#include <cmath>

#include "instant/text.h"

namespace quorvane::instant::calculator {

// Recursive descent over the text, emitting postfix instructions.
class Expression::Parser {
 public:
  // The text is only viewed and need not outlive the parse, since emitted names are copied into
  // strings. The function table is pointed into by the instructions and must stay alive.
  Parser(std::string_view text, const FunctionTable& functions) : text_(text), functions_(functions) {}

  Expected<std::vector<Instruction>> Run() {
    Status st = expr();
    if (!st) return std::unexpected(st.error());
    skipSpace();
    // expr stops quietly at the first character it cannot use, so leftovers must be caught here:
    // "1 2" parses 1 and then fails on the 2.
    if (pos_ != text_.size()) return Fail("unexpected " + std::string(1, text_[pos_]));
    // A member is not moved implicitly on return, so the move avoids copying the code. It leaves
    // the parser spent: Run is meant for one call.
    return std::move(code_);
  }

 private:
  void skipSpace() {
    while (pos_ < text_.size()) {
      // Whole runes are decoded so that spaces outside ASCII, such as U+00A0, are skipped by their
      // full byte length.
      auto [r, len] = DecodeRune(text_, pos_);
      if (!IsSpaceRune(r)) return;
      pos_ += len;
    }
  }

  // The next non-space character, or '\0' at the end.
  char peek() {
    // Skipping moves pos_ itself, so after a match the caller can consume the character with a
    // plain ++pos_.
    skipSpace();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  // The returned reference is good only until the next emit, which may reallocate the vector.
  Instruction& emit(Op op) {
    Instruction& in = code_.emplace_back();
    in.op = op;
    return in;
  }

  // Every recursive path (unary minus, brackets, call arguments) passes through here, which bounds
  // the call stack. Callers lower depth_ again only on success, since a failure abandons the whole
  // parse.
  Status enter() {
    if (++depth_ > kMaxDepth) return Fail("expression nested too deeply");
    return {};
  }

  Status expr() {
    if (Status st = term(); !st) return st;
    // A loop rather than recursion: "10 - 4 - 3" emits 10 4 - 3 -, giving 3, and a long chain uses
    // no nesting depth.
    for (char c = peek(); c == '+' || c == '-'; c = peek()) {
      ++pos_;
      if (Status st = term(); !st) return st;
      emit(c == '+' ? Op::Add : Op::Sub);
    }
    return {};
  }

  Status term() {
    if (Status st = unary(); !st) return st;
    for (char c = peek(); c == '*' || c == '/' || c == '%'; c = peek()) {
      ++pos_;
      if (Status st = unary(); !st) return st;
      emit(c == '*' ? Op::Mul : c == '/' ? Op::Div : Op::Mod);
    }
    return {};
  }

  // The sign applies before any binary operator, so "-7 % 3" is (-7) % 3. There is no unary plus;
  // "+1" falls through to primary and fails.
  Status unary() {
    if (peek() != '-') return primary();
    ++pos_;
    if (Status st = enter(); !st) return st;
    if (Status st = unary(); !st) return st;
    --depth_;
    emit(Op::Neg);
    return {};
  }

  Status primary() {
    char c = peek();
    if (c == '(') {
      ++pos_;
      if (Status st = enter(); !st) return st;
      if (Status st = expr(); !st) return st;
      if (peek() != ')') return Fail("missing )");
      ++pos_;
      --depth_;
      return {};
    }
    if (IsAsciiDigit(c) || c == '.') return number();
    if (IsAsciiLetter(c) || c == '_') return name();
    return Fail(c == '\0' ? std::string("unexpected end") : "unexpected " + std::string(1, c));
  }

  Status number() {
    size_t start = pos_;
    size_t digits = 0;
    while (pos_ < text_.size() && IsAsciiDigit(text_[pos_])) ++pos_, ++digits;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      while (pos_ < text_.size() && IsAsciiDigit(text_[pos_])) ++pos_, ++digits;
    }
    // Digits on both sides of the point are counted together, so ".5" and "5." pass while a lone
    // "." does not.
    if (digits == 0) return Fail("malformed number");
    double value = 0;
    auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, value, std::chars_format::fixed);
    // A literal too large for a double, such as 400 nines, is reported through ec and refused
    // instead of becoming an infinity.
    if (ec != std::errc() || end != text_.data() + pos_) return Fail("malformed number");
    emit(Op::Push).value = value;
    return {};
  }

  Status name() {
    size_t start = pos_;
    while (pos_ < text_.size() && (IsAsciiLetter(text_[pos_]) || IsAsciiDigit(text_[pos_]) || text_[pos_] == '_')) {
      ++pos_;
    }
    std::string_view word = text_.substr(start, pos_ - start);
    // Without a bracket the word is taken as a parameter, even if it names a function, and is not
    // checked until evaluation.
    if (peek() != '(') {
      emit(Op::Param).name = word;
      return {};
    }
    auto fn = functions_.find(word);
    if (fn == functions_.end()) return Fail("unknown function " + std::string(word));
    ++pos_;
    if (Status st = enter(); !st) return st;
    int argc = 0;
    // An empty list is allowed and gives argc 0. The parser checks no argument counts; each
    // function judges its own. After a comma another expr must follow, so "max(1,)" fails.
    if (peek() != ')') {
      for (;;) {
        if (Status st = expr(); !st) return st;
        ++argc;
        if (peek() != ',') break;
        ++pos_;
      }
    }
    if (peek() != ')') return Fail("missing )");
    ++pos_;
    --depth_;
    Instruction& call = emit(Op::Call);
    // Map elements stay in place when others are inserted, so this pointer holds until the entry
    // or the table goes away.
    call.fn = &fn->second;
    call.argc = argc;
    return {};
  }

  std::string_view text_;
  const FunctionTable& functions_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::vector<Instruction> code_;
};

Expected<Expression> Expression::Parse(std::string_view text, const FunctionTable& functions) {
  auto code = Parser(text, functions).Run();
  if (!code) return std::unexpected(code.error());
  Expression e;
  e.code_ = std::move(*code);
  return e;
}

Expected<double> Expression::Evaluate(const Parameters& parameters) const {
  // The parser only emits well-formed postfix code, so every pop has its operands.
  std::vector<double> stack;
  stack.reserve(16);
  auto pop = [&] {
    double v = stack.back();
    stack.pop_back();
    return v;
  };
  for (const Instruction& in : code_) {
    switch (in.op) {
      case Op::Push:
        stack.push_back(in.value);
        break;
      case Op::Param: {
        auto it = parameters.find(in.name);
        if (it == parameters.end()) return Fail("unknown parameter " + in.name);
        stack.push_back(it->second);
        break;
      }
      case Op::Neg:
        stack.back() = -stack.back();
        break;
      case Op::Call: {
        // The arguments are the top argc stack values in written order. They stay on the stack
        // during the call because the span points at them, and are dropped only afterwards: with x
        // = 4, max(1, x, 3) sees 1, 4, 3 and leaves 4.
        std::span<const double> args(stack.data() + stack.size() - in.argc, static_cast<size_t>(in.argc));
        Expected<double> v = (*in.fn)(args);
        if (!v) return std::unexpected(v.error());
        stack.resize(stack.size() - static_cast<size_t>(in.argc));
        stack.push_back(*v);
        break;
      }
      default: {
        // The right operand was pushed last, so it comes off first; swapping these two lines would
        // turn 8 / 4 into 4 / 8.
        double b = pop();
        double a = pop();
        switch (in.op) {
          case Op::Add:
            stack.push_back(a + b);
            break;
          case Op::Sub:
            stack.push_back(a - b);
            break;
          case Op::Mul:
            stack.push_back(a * b);
            break;
          case Op::Div:
            stack.push_back(a / b);
            break;
          default:
            // fmod keeps the sign of the dividend, so -7 % 3 is -1, and a zero divisor gives NaN.
            stack.push_back(std::fmod(a, b));
            break;
        }
      }
    }
  }
  return stack.back();
}

}  // namespace quorvane::instant::calculator
