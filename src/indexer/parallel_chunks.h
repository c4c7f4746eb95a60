#pragma once
// Splitting a loop over many records across the processors.

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/fs.h"

namespace quorvane::indexer {

// Runs fn(begin, end) over contiguous chunks of [0, n), one per logical processor,
// and returns when all have finished.
template <class Fn>
void ParallelChunks(std::size_t n, Fn&& fn) {
  const std::size_t workers = std::max<std::size_t>(1, platform::ProcessorCount());
  const std::size_t chunk = (n + workers - 1) / workers;
  std::vector<std::jthread> threads;
  for (std::size_t w = 0; w < workers && w * chunk < n; ++w) {
    threads.emplace_back([&fn, w, chunk, n] { fn(w * chunk, std::min(n, (w + 1) * chunk)); });
  }
}

}  // namespace quorvane::indexer
