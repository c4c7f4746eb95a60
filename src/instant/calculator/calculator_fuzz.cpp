// Any text typed into the search field reaches the calculator; none may crash it,
// hang it or make it allocate without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "instant/calculator/calculator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quorvane::instant::calculator::Provider provider;
  (void)provider.Evaluate(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
