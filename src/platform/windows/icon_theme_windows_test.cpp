/*
 * Checks the icon path end to end: a handle comes from a file or folder path, is rendered to PNG
 * at several sizes, and the size is read back from the PNG header bytes instead of decoding the
 * image. Raw pixels are put through the encoder the same way.
 */
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/icon_theme.h"
#include "platform/windows/png_wic.h"

namespace quorvane::platform {
namespace {

// Width and height from the PNG header, after checking the signature.
std::pair<int, int> pngSize(const std::string& png) {
  // The 24 bytes are the 8-byte signature, the IHDR length and type (4 each), then width at 16 and
  // height at 20.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {-1, -1};
  auto be32 = [&](size_t at) {
    // The casts stop bytes from 0x80 up being sign-extended; 00 00 00 30 gives 48.
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  return {be32(16), be32(20)};
}

TEST(WindowsIcons, FilesOfOneTypeShareAKeyAndFoldersDiffer) {
  auto root = TempDir();
  // Neither file exists, so the shell judges both by extension and returns one icon index.
  auto text1 = ObtainIconHandle(root / "a-missing-note.txt", false, 48);
  auto text2 = ObtainIconHandle(root / "another-missing-note.txt", false, 48);
  auto folder = ObtainIconHandle(root, false, 48);
  ASSERT_TRUE(text1.has_value() && text2.has_value() && folder.has_value());
  EXPECT_EQ(text1->key, text2->key);
  EXPECT_NE(text1->key, folder->key);

  for (int size : {16, 32, 48}) {
    SCOPED_TRACE(size);
    auto png = RenderIconPNG(*folder, size);
    ASSERT_TRUE(png.has_value()) << png.error().Text();
    EXPECT_EQ(pngSize(*png), std::make_pair(size, size));
  }
  EXPECT_FALSE(RenderIconPNG({.key = "x", .icon = "not-an-index"}, 48).has_value());
}

TEST(WindowsIcons, PixelsBecomePngOfTheirSize) {
  std::vector<std::uint8_t> pixels(3 * 2 * 4, 0x80);
  auto png = win::PixelsToPNG(3, 2, 12, pixels);
  ASSERT_TRUE(png.has_value()) << png.error().Text();
  EXPECT_EQ(pngSize(*png), std::make_pair(3, 2));
  // Two rows of 12 bytes need 24, so 10 are refused before any encoding.
  EXPECT_FALSE(win::PixelsToPNG(3, 2, 12, std::span(pixels).first(10)).has_value());
}

}  // namespace
}  // namespace quorvane::platform
