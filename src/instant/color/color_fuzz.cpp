// The colour and unit parsers see every query typed into the search field.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "instant/color/color.h"
#include "instant/converter/converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quorvane::instant::color::Provider color;
  static quorvane::instant::converter::Provider converter;
  std::string_view query(reinterpret_cast<const char*>(data), size);
  (void)color.Evaluate(query);
  (void)converter.Evaluate(query);
  return 0;
}
