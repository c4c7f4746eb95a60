#include "platform/windows/clipboard_windows_formats.h"

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "platform/windows/win_text.h"

namespace quorvane::platform::win {
namespace {

template <class T>
std::optional<T> readAt(std::string_view block, size_t offset) {
  if (offset > block.size() || block.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, block.data() + offset, sizeof value);
  return value;
}

std::string ansiToUTF8(std::string_view ansi) {
  if (ansi.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
  return Narrow(wide);
}

// The shift of a mask that is one whole byte of a 32-bit pixel.
std::optional<int> byteShift(std::uint32_t mask) {
  for (int shift = 0; shift < 32; shift += 8) {
    if (mask == 0xFFu << shift) return shift;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> ParseDropFiles(std::string_view block) {
  std::optional<DROPFILES> header = readAt<DROPFILES>(block, 0);
  if (!header || header->pFiles < sizeof(DROPFILES) || header->pFiles > block.size()) return {};
  const size_t unit = header->fWide ? sizeof(wchar_t) : 1;
  std::vector<std::string> files;
  size_t total = 0;
  for (size_t at = header->pFiles;;) {
    // One name: units up to a NUL unit, all inside the block.
    size_t end = at;
    auto unitAt = [&](size_t offset) {
      return unit == 1 ? static_cast<unsigned>(static_cast<unsigned char>(block[offset]))
                       : static_cast<unsigned>(*readAt<wchar_t>(block, offset));
    };
    while (end + unit <= block.size() && unitAt(end) != 0) end += unit;
    if (end + unit > block.size()) return {};  // the list does not end inside the block
    if (end == at) return files;               // the empty name ends the list
    if (files.size() == kMaxListNames) return {};
    std::string_view raw = block.substr(at, end - at);
    std::string name =
        unit == 1
            ? ansiToUTF8(raw)
            : Narrow(std::wstring_view(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / sizeof(wchar_t)));
    total += name.size();
    if (total > kMaxListBytes) return {};
    files.push_back(std::move(name));
    at = end + unit;
  }
}

std::optional<DibPixels> DecodeDib(std::string_view block) {
  std::optional<BITMAPINFOHEADER> header = readAt<BITMAPINFOHEADER>(block, 0);
  if (!header || header->biSize < sizeof(BITMAPINFOHEADER) || header->biSize > block.size()) return std::nullopt;
  // In 64 bits: the height's sign says the row order, and INT_MIN has no positive.
  const long long signedHeight = header->biHeight;
  const bool bottomUp = signedHeight > 0;
  const long long width = header->biWidth;
  const long long height = bottomUp ? signedHeight : -signedHeight;
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
      width * height > kMaxImagePixels) {
    return std::nullopt;
  }
  const int bits = header->biBitCount;
  if (bits != 24 && bits != 32) return std::nullopt;
  if (header->biCompression != BI_RGB && header->biCompression != BI_BITFIELDS) return std::nullopt;

  // Where blue, green, red and alpha sit in a pixel: BGRX unless masks say otherwise.
  std::array<int, 4> shift = {0, 8, 16, 24};
  bool hasAlpha = bits == 32;
  size_t offset = header->biSize;
  if (header->biCompression == BI_BITFIELDS) {
    if (bits != 32) return std::nullopt;
    // Three masks follow a plain header; later headers hold them (and alpha's) inside.
    const bool inside = header->biSize >= sizeof(BITMAPV4HEADER);
    const size_t at = inside ? offsetof(BITMAPV4HEADER, bV4RedMask) : sizeof(BITMAPINFOHEADER);
    auto red = readAt<std::uint32_t>(block, at), green = readAt<std::uint32_t>(block, at + 4),
         blue = readAt<std::uint32_t>(block, at + 8);
    auto alpha = inside ? readAt<std::uint32_t>(block, at + 12) : std::optional<std::uint32_t>(0);
    if (!red || !green || !blue || !alpha) return std::nullopt;
    std::optional<int> r = byteShift(*red), g = byteShift(*green), b = byteShift(*blue);
    std::optional<int> a = *alpha == 0 ? std::optional<int>() : byteShift(*alpha);
    if (!r || !g || !b || (*alpha != 0 && !a)) return std::nullopt;
    if (((*red | *green | *blue) & *alpha) != 0 || (*red & *green) != 0 || (*red & *blue) != 0 ||
        (*green & *blue) != 0) {
      return std::nullopt;
    }
    shift = {*b, *g, *r, a.value_or(0)};
    hasAlpha = a.has_value();
    if (!inside) offset += 12;
  }
  // A colour table may come before the pixels even when they need none.
  if (header->biClrUsed > 256) return std::nullopt;
  offset += size_t{header->biClrUsed} * 4;

  const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  if (offset > block.size() || (block.size() - offset) / stride < static_cast<size_t>(height)) return std::nullopt;
  const auto* pixels = reinterpret_cast<const std::uint8_t*>(block.data() + offset);

  DibPixels out{static_cast<int>(width), static_cast<int>(height),
                std::vector<std::uint8_t>(static_cast<size_t>(width * height) * 4)};
  bool anyAlpha = false;
  for (long long y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y);
    std::uint8_t* to = out.bgra.data() + static_cast<size_t>(y * width) * 4;
    for (long long x = 0; x < width; ++x) {
      std::uint32_t value = 0;
      std::memcpy(&value, row + x * (bits / 8), bits / 8);  // little-endian, as Windows is
      for (size_t c = 0; c < 3; ++c) to[x * 4 + c] = static_cast<std::uint8_t>(value >> shift[c]);
      to[x * 4 + 3] = hasAlpha ? static_cast<std::uint8_t>(value >> shift[3]) : 0xFF;
      anyAlpha = anyAlpha || to[x * 4 + 3] != 0;
    }
  }
  // Most programs leave the fourth byte of a 32-bit bitmap at zero: it is opaque.
  if (!anyAlpha) {
    for (size_t i = 3; i < out.bgra.size(); i += 4) out.bgra[i] = 0xFF;
  }
  return out;
}

}  // namespace quorvane::platform::win
