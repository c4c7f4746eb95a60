#pragma once
// The clipboard formats another program hands over as raw bytes, read without
// trusting a single field of them: the file list of CF_HDROP and the bitmaps of
// CF_DIB and CF_DIBV5.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform::win {

// Limits on what another program can make us hold, as on Linux.
inline constexpr size_t kMaxListBytes = 4u << 20;  // the names, as UTF-8
inline constexpr size_t kMaxListNames = 10000;
inline constexpr int kMaxImageSide = 32768;
inline constexpr long long kMaxImagePixels = 64LL << 20;

// The names of a DROPFILES block (its header, then NUL-ended names, wide or in the
// ANSI code page, ending with an empty one), read within `block` alone. Empty when
// the block is malformed, its list does not end inside it, or it holds more names
// or bytes than the limits allow.
std::vector<std::string> ParseDropFiles(std::string_view block);

struct DibPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;  // top-down rows, straight alpha
};

// A device-independent bitmap (a BITMAPINFOHEADER or a later header, then any
// colour table and masks, then the pixels) of 24 or 32 bits, plain or with colour
// masks of whole bytes. nullopt for anything else, or when the block is shorter
// than its header says.
std::optional<DibPixels> DecodeDib(std::string_view block);

}  // namespace quorvane::platform::win
