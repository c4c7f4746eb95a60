#pragma once
// The format and pixel size of an image from its first bytes: PNG, JPEG, GIF, BMP
// and WebP. Used wherever outside bytes claim to be an image (file previews,
// clipboard images), so that every reader agrees on what counts as one.

#include <optional>
#include <string_view>

namespace quorvane {

struct ImageHeader {
  std::string_view mime;  // "image/png", "image/jpeg", "image/gif", "image/bmp" or "image/webp"
  // Both 0 when the bytes end before the size, or the header states an empty or
  // absurd one (beyond 2^31 - 1).
  int width = 0;
  int height = 0;
};

// nullopt when the bytes do not start with the signature of one of the formats.
// Reads nothing beyond `bytes`; any input is safe.
std::optional<ImageHeader> ReadImageHeader(std::string_view bytes);

}  // namespace quorvane
