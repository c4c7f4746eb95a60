// Currency input from both sides: the typed query and the rates document that
// comes from the network or the cache file. Decoded documents are written back
// and must decode again to the same rates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "instant/currency/currency.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane::instant::currency;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ParseQuery(text);
  if (auto snapshot = DecodeSnapshot(text)) {
    auto again = DecodeSnapshot(EncodeSnapshot(*snapshot));
    if (!again || again->Rates != snapshot->Rates || again->FetchedAt != snapshot->FetchedAt) std::abort();
  }
  return 0;
}
