#pragma once
// PNG images through the Windows Imaging Component: what libpng does elsewhere.

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>

#include "common/error.h"

namespace quorvane::platform::win {

// The icon drawn at size × size pixels with its transparency, as 8-bit RGBA PNG.
Expected<std::string> IconToPNG(HICON icon, int size);

// Top-down 32-bit BGRA pixels (alpha straight, not premultiplied), `stride` bytes a
// row, as PNG.
Expected<std::string> PixelsToPNG(int width, int height, int stride, std::span<const std::uint8_t> bgra);

}  // namespace quorvane::platform::win
