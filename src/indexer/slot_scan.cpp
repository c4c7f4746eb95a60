// The slot scan's summary filter, with its AVX2 path where the processor has it
// (slot_scan.h).
#include "indexer/slot_scan.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace quorvane::indexer {
namespace {

// selectSlots from slot `from` on, one slot at a time.
void selectSlotsFrom(std::uint32_t from, const std::uint32_t* words, std::uint32_t mask, std::uint32_t want,
                     const std::uint8_t* lengths, unsigned lo, unsigned hi, std::uint32_t n, std::uint64_t* out) {
  for (std::uint32_t j = from; j < n; ++j) {
    // A null lengths drops the range test, so lo and hi are then ignored; a want with bits outside
    // mask matches no slot.
    const bool hit = (words[j] & mask) == want && (lengths == nullptr || (lengths[j] >= lo && lengths[j] <= hi));
    out[j >> 6] |= static_cast<std::uint64_t>(hit) << (j & 63);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The target attribute lets this one function use AVX2 in a build for plain x86-64, so it may run
// only after kHasAvx2 has been checked.
__attribute__((target("avx2"))) void selectSlotsAvx2(const std::uint32_t* words, std::uint32_t mask, std::uint32_t want,
                                                     const std::uint8_t* lengths, unsigned lo, unsigned hi,
                                                     std::uint32_t n, std::uint64_t* out) {
  const __m256i vmask = _mm256_set1_epi32(static_cast<int>(mask));
  const __m256i vwant = _mm256_set1_epi32(static_cast<int>(want));
  const __m256i vlo = _mm256_set1_epi32(static_cast<int>(lo));
  const __m256i vhi = _mm256_set1_epi32(static_cast<int>(hi));
  std::uint32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    __m256i ok = _mm256_cmpeq_epi32(
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + j)), vmask), vwant);
    if (lengths != nullptr) {
      // Loads exactly eight length bytes, one per slot of this step, and widens them to the 32-bit
      // lanes of ok.
      const __m256i len = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lengths + j)));
      // An unsigned >= built from max: max(len, lo) == len only when len >= lo; min does the same
      // for hi.
      ok = _mm256_and_si256(ok, _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(len, vlo), len),
                                                 _mm256_cmpeq_epi32(_mm256_min_epu32(len, vhi), len)));
    }
    const auto bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(ok)));
    // j is a multiple of 8, so the eight bits never straddle two words: at j = 56 they fill the
    // top byte of out[0].
    out[j >> 6] |= static_cast<std::uint64_t>(bits) << (j & 63);
  }
  // Finishes the last n % 8 slots: for n = 20 the loop covers 0 to 15 and this call ORs 16 to 19
  // into the same word.
  selectSlotsFrom(j, words, mask, want, lengths, lo, hi, n, out);
}
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

void selectSlots(const std::uint32_t* words, std::uint32_t mask, std::uint32_t want, const std::uint8_t* lengths,
                 unsigned lo, unsigned hi, std::uint32_t n, std::uint64_t* out) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kHasAvx2) return selectSlotsAvx2(words, mask, want, lengths, lo, hi, n, out);
#endif
  selectSlotsFrom(0, words, mask, want, lengths, lo, hi, n, out);
}

}  // namespace quorvane::indexer
