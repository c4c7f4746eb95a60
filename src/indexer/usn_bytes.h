#pragma once
// Little-endian fields of the change-journal structures, read from and written to
// byte buffers at documented offsets. The caller checks the bounds.

#include <bit>
#include <cstddef>
#include <cstring>
#include <span>

namespace quorvane::indexer {

template <class T>
T readLE(std::span<const std::byte> bytes, std::size_t at) {
  T v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

template <class T>
void writeLE(std::span<std::byte> bytes, std::size_t at, T v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(bytes.data() + at, &v, sizeof v);
}

}  // namespace quorvane::indexer
