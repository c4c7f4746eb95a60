#pragma once
// Scanning the record slots of an index: consecutive slot ranges on all cores with
// what they find fed back in slot order, and the filter over per-slot name summaries
// (with its AVX2 path) that picks the names worth reading.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "indexer/scan_pool.h"

namespace quorvane::indexer {

// Runs scanChunk(begin, end, out, stopRequested) over consecutive slot ranges on
// all cores and feeds the items to accept(item) in slot order, as if one thread
// had scanned from the first slot; once accept returns false no later item is fed
// and the remaining ranges are abandoned.
template <class Item, class ScanChunk, class Accept>
void scanInOrder(ScanPool& pool, std::uint32_t slots, ScanChunk&& scanChunk, Accept&& accept) {
  if (slots == 0) return;
  // A range costs a helper's wake-up and a merge: below this many slots the wake-up
  // costs more than the scan it saves. Measured on 15 cores, ranges of 64k rather
  // than 16k made searches over 1M entries no slower and over 200k about a third
  // faster, under Wine as on Linux.
  constexpr std::uint32_t kMinChunk = 65536;
  const std::uint32_t chunk =
      slots < 2 * kMinChunk ? slots : std::max<std::uint32_t>(kMinChunk, slots / (pool.Threads() * 8));
  const size_t chunks = (static_cast<size_t>(slots) + chunk - 1) / chunk;
  std::vector<std::vector<Item>> found(chunks);
  std::vector<char> ready(chunks, 0);  // guarded by mergeMu
  std::mutex mergeMu;
  size_t nextMerge = 0;  // guarded by mergeMu
  std::atomic<size_t> cutoff{std::numeric_limits<size_t>::max()};
  pool.Run(chunks, [&](size_t c) {
    if (c > cutoff.load(std::memory_order_relaxed)) return;
    const auto begin = static_cast<std::uint32_t>(c * chunk);
    const std::uint32_t end = std::min<std::uint32_t>(slots, begin + chunk);
    scanChunk(begin, end, found[c], [&] { return c > cutoff.load(std::memory_order_relaxed); });
    std::lock_guard lock(mergeMu);
    ready[c] = 1;
    while (nextMerge < chunks && ready[nextMerge] &&
           cutoff.load(std::memory_order_relaxed) == std::numeric_limits<size_t>::max()) {
      for (Item& item : found[nextMerge]) {
        if (!accept(std::move(item))) {
          cutoff.store(nextMerge, std::memory_order_relaxed);
          break;
        }
      }
      found[nextMerge] = {};
      ++nextMerge;
    }
  });
}

// Sets bit j of out (j < n; out zeroed by the caller) when (words[j] & mask) ==
// want and, given lengths, lo <= lengths[j] <= hi: the per-slot name summaries of
// a block are filtered this way before any name is read.
void selectSlots(const std::uint32_t* words, std::uint32_t mask, std::uint32_t want, const std::uint8_t* lengths,
                 unsigned lo, unsigned hi, std::uint32_t n, std::uint64_t* out);

}  // namespace quorvane::indexer
