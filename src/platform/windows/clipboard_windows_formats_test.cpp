/*
 * Runs hand-built byte blocks through ParseDropFiles and DecodeDib without opening the clipboard.
 * Small helpers lay out a header and its payload as a string, with fields that may disagree with
 * the bytes behind them. Each test walks a table of named blocks and compares the result with the
 * wanted one, so a failure prints the row's name.
 */
#include "platform/windows/clipboard_windows_formats.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <shlobj.h>

#include <climits>
#include <cstring>

namespace quorvane::platform::win {
namespace {

template <class T>
std::string bytesOf(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Adds no NUL of its own, so a case decides exactly where names and the list end.
std::string wide(std::wstring_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// The names always follow the header directly; `offset` changes only what pFiles claims, which
// lets a case point into the header or past the block.
std::string dropFiles(std::string_view names, bool isWide = true, DWORD offset = sizeof(DROPFILES)) {
  DROPFILES header{};
  header.pFiles = offset;
  header.fWide = isWide;
  return bytesOf(header) + std::string(names);
}

TEST(DropFiles, AreReadWithinTheBlockAndTheLimits) {
  std::wstring many;
  // L'\0' is appended on its own because a NUL inside the literal would end the string there. The
  // list is left open: one more NUL closes it at the limit, while a further name exceeds it.
  for (size_t i = 0; i < kMaxListNames; ++i) many += std::wstring(L"a") + L'\0';
  struct Case {
    const char* name;
    std::string block;
    // 0 covers both a refused block and a valid empty list, as the parser returns an empty vector
    // for either.
    size_t wantNames;
  };
  const Case cases[] = {
      {"wide names", dropFiles(wide(std::wstring(L"C:\\a b\\ä.txt") + L'\0' + L"D:\\x" + L'\0' + L'\0')), 2},
      {"ANSI names", dropFiles(std::string("C:\\a.txt\0D:\\b\0\0", 16), false), 2},
      {"no names", dropFiles(wide(std::wstring(1, L'\0'))), 0},
      {"a list that runs off the end", dropFiles(wide(std::wstring(L"C:\\a") + L'\0' + L"C:\\b")), 0},
      {"a last name without its NUL", dropFiles(wide(std::wstring(L"C:\\a") + L'\0' + L'C')), 0},
      {"the names past the end", dropFiles(wide(std::wstring(L"C:\\a") + L'\0' + L'\0'), true, 4096), 0},
      {"the names inside the header", dropFiles(wide(std::wstring(L"C:\\a") + L'\0' + L'\0'), true, 4), 0},
      {"a header cut short", std::string(8, '\0'), 0},
      {"as many names as allowed", dropFiles(wide(many + L'\0')), kMaxListNames},
      {"one name too many", dropFiles(wide(many + L"b" + L'\0' + L'\0')), 0},
      {"too many bytes", dropFiles(wide(std::wstring(kMaxListBytes + 1, L'a') + L'\0' + L'\0')), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDropFiles(c.block).size(), c.wantNames) << c.name;
  // Counts say nothing about text or order, so the first two rows are compared in full; they are
  // picked by index and must stay first.
  EXPECT_EQ(ParseDropFiles(cases[0].block), (std::vector<std::string>{"C:\\a b\\ä.txt", "D:\\x"}));
  EXPECT_EQ(ParseDropFiles(cases[1].block), (std::vector<std::string>{"C:\\a.txt", "D:\\b"}));
}

// One pixel, as a header of `size` bytes (the masks in it when it is a V4 or V5
// header, else after it), then `extra` (a colour table), then the pixel's bytes.
std::string dib(LONG height, WORD bits, DWORD compression, std::vector<DWORD> masks, std::string pixel,
                DWORD size = sizeof(BITMAPINFOHEADER), std::string extra = "") {
  // The V5 header starts with the fields of BITMAPINFOHEADER, so its first `size` bytes serve as
  // the shorter header. A size of 4096 copies only the whole struct, leaving biSize larger than
  // the block.
  BITMAPV5HEADER h{};
  h.bV5Size = size;
  h.bV5Width = 1;
  h.bV5Height = height;
  h.bV5Planes = 1;
  h.bV5BitCount = bits;
  h.bV5Compression = compression;
  h.bV5ClrUsed = static_cast<DWORD>(extra.size() / 4);
  std::string out(reinterpret_cast<const char*>(&h), std::min<size_t>(size, sizeof h));
  if (size >= sizeof(BITMAPV4HEADER)) {
    // 40 is where bV4RedMask lies; masks go in as red, green, blue, alpha.
    for (size_t i = 0; i < masks.size(); ++i) std::memcpy(out.data() + 40 + i * 4, &masks[i], 4);
  } else {
    for (DWORD m : masks) out += bytesOf(m);
  }
  // Three bytes become four, but an empty pixel stays empty, which the "no pixel" row needs.
  pixel.resize((pixel.size() + 3) / 4 * 4, '\0');  // rows end on four bytes
  return out + extra + pixel;
}

TEST(Dib, PixelsAreReadByTheirMasksAndHeadersAreChecked) {
  const std::string rgbx("\x0a\x14\x1e\x00", 4);  // red 10, green 20, blue 30 in RGBA byte order
  struct Case {
    const char* name;
    std::string block;
    std::optional<std::vector<std::uint8_t>> want;  // the one BGRA pixel
  };
  // In the RGBA row the pixel reads as 0x001E140A, so mask 0xFF gives red 10, and without an alpha
  // mask the result is opaque. The overlapping masks are each a whole byte, so only the overlap
  // check refuses them.
  const Case cases[] = {
      {"24 bits", dib(1, 24, BI_RGB, {}, "\x01\x02\x03"), std::vector<std::uint8_t>{1, 2, 3, 255}},
      {"top-down", dib(-1, 24, BI_RGB, {}, "\x01\x02\x03"), std::vector<std::uint8_t>{1, 2, 3, 255}},
      {"a colour table before the pixels", dib(1, 24, BI_RGB, {}, "\x01\x02\x03", 40, std::string(8, '\x77')),
       std::vector<std::uint8_t>{1, 2, 3, 255}},
      {"masks in RGBA order after the header", dib(1, 32, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}, rgbx),
       std::vector<std::uint8_t>{30, 20, 10, 255}},
      {"masks with alpha in a V5 header",
       dib(1, 32, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, std::string("\x01\x02\x03\x80", 4),
           sizeof(BITMAPV5HEADER)),
       std::vector<std::uint8_t>{1, 2, 3, 0x80}},
      {"the lowest height there is", dib(INT_MIN, 24, BI_RGB, {}, "\x01\x02\x03"), std::nullopt},
      {"masks of five and six bits", dib(1, 32, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, rgbx), std::nullopt},
      {"masks that overlap", dib(1, 32, BI_BITFIELDS, {0xFF, 0xFF, 0xFF0000}, rgbx), std::nullopt},
      {"masks cut off", dib(1, 32, BI_BITFIELDS, {0xFF}, ""), std::nullopt},
      {"a core header", dib(1, 24, BI_RGB, {}, "\x01\x02\x03", 12), std::nullopt},
      {"a header larger than the block", dib(1, 24, BI_RGB, {}, "", 4096), std::nullopt},
      {"16 bits", dib(1, 16, BI_RGB, {}, "\x01\x02"), std::nullopt},
      {"no pixel", dib(1, 24, BI_RGB, {}, ""), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<DibPixels> got = DecodeDib(c.block);
    // Stops the test on a mismatch, so past the `continue` both optionals hold a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->width, 1) << c.name;
    EXPECT_EQ(got->height, 1) << c.name;
    EXPECT_EQ(got->bgra, *c.want) << c.name;
  }
}

}  // namespace
}  // namespace quorvane::platform::win
