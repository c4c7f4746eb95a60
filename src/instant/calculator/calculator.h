#pragma once
// The calculator: answers arithmetic such as "2 x 3 =", "6÷4", "1,000 + 1",
// "2^10" or "sin(30)" with one "calculation" result. Anything it cannot evaluate
// gives no answer; it never reports an error.

#include <string_view>
#include <vector>

#include "instant/calculator/expression.h"
#include "instant/processor.h"

namespace quorvane::instant::calculator {

class Provider final : public instant::Provider {
 public:
  // Queries longer than this are not arithmetic anyone types; they get no answer.
  static constexpr size_t kMaxQueryBytes = 1024;

  // Fills the function table: sin, cos, tan (degrees), sqrt, log (base 10), ln,
  // abs and pow. The constants pi, tau and e are supplied at every evaluation.
  Provider();

  Expected<std::vector<Result>> Evaluate(std::string_view query) override;
  std::string_view TypeName() const override { return "calculator.Provider"; }

 private:
  FunctionTable functions_;  // read-only after construction
};

}  // namespace quorvane::instant::calculator
