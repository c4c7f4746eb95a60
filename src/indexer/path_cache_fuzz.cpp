// The path cache file is read from disk where anything may have happened to it:
// checking and looking up must never read outside the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "indexer/path_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto table = quorvane::indexer::PathTable::Parse(bytes);
  if (!table) return 0;
  // Look up every listed reference, its neighbours, and the extremes.
  std::uint64_t listed = std::min<std::uint64_t>(table->Count(), 4096);
  for (std::uint64_t i = 0; i < listed; ++i) {
    std::uint64_t ref;
    std::memcpy(&ref, bytes.data() + 16 + 16 * i, sizeof ref);
    for (std::uint64_t probe : {ref - 1, ref, ref + 1}) {
      if (auto path = table->Lookup(probe)) {
        volatile char sink = path->empty() ? 0 : (*path)[path->size() - 1];
        (void)sink;
      }
    }
  }
  (void)table->Lookup(0);
  (void)table->Lookup(~std::uint64_t{0});
  return 0;
}
