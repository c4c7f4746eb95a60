#pragma once
// How the index's column stores grow. They are trimmed to their contents once an index
// is loaded, so a store that doubled on the first few additions after a start would
// keep a second copy's worth of unused room for as long as the program runs. Growing
// by a thirty-second still costs amortised constant time per addition (each element
// is copied about 32 times over a doubling, a few milliseconds per million), and a
// catch-up that adds a few thousand entries to a loaded million leaves about 3 % of
// the columns unused instead of 12 %.

#include <algorithm>
#include <cstddef>

namespace quorvane::indexer {

inline constexpr std::size_t kGentleGrowthDivisor = 32;

// Makes room for `extra` more elements of `store`, a vector. (Strings are no use
// here: the library at least doubles them whatever is reserved.)
template <class Store>
void ReserveGently(Store& store, std::size_t extra = 1) {
  const std::size_t need = store.size() + extra;
  if (need <= store.capacity()) return;
  const std::size_t step = std::max<std::size_t>(store.capacity() / kGentleGrowthDivisor, 1024);
  store.reserve(std::max(need, store.capacity() + step));
}

}  // namespace quorvane::indexer
