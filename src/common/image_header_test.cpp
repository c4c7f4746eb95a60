/*
 * Builds small image headers byte by byte and checks what ReadImageHeader reports for them. The
 * helpers write each format's integers in its own byte order, and the table test pairs the results
 * with the expected type and size. The other two tests feed it bytes that must not count as an
 * image, and truncated headers whose size may be missing but not half known.
 */
#include "common/image_header.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

std::string le32(std::uint32_t v) {
  return bytes({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)});
}

std::string png(std::uint32_t w, std::uint32_t h) {
  // The explicit length of 16 keeps the NUL bytes, at which a plain C string would end. The width
  // then sits at offset 16 and the height at 20, so a cut to 20 bytes loses just the height.
  std::string s = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {w, h}) s += bytes({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
  return s + std::string("\x08\x06\0\0\0", 5);
}

// "BM", file size, two reserved words, pixel offset, then the info header.
std::string bmp(std::uint32_t infoSize, std::string info) {
  return "BM" + le32(70) + le32(0) + le32(54) + le32(infoSize) + info;
}

std::string webp(std::string_view chunk, std::string data) {
  // The RIFF size counts what follows it: 12 bytes for "WEBP", the chunk tag and the chunk size,
  // plus the data.
  return "RIFF" + le32(static_cast<std::uint32_t>(12 + data.size())) + "WEBP" + std::string(chunk) +
         le32(static_cast<std::uint32_t>(data.size())) + data;
}

TEST(ImageHeader, FormatAndSizeOfEachKind) {
  // A segment length includes its own two bytes, so 4 means two bytes of data. The frame stores
  // height before width, high byte first: 01 E0 is 480 and 02 80 is 640. The first 10 bytes end
  // just before the frame's marker code C2.
  const std::string jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46,          // APP0, 2 bytes of data
                                  0xFF, 0xFF,                                              // a fill byte
                                  0xFF, 0xC2, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80});  // progressive frame 640x480
  // Several sizes are stored in packed form. VP8X and VP8L hold size minus one: 99 and 49 mean
  // 100x50, and 2 | 1 << 14 means 3x2, with the height above the 14 width bits. In the lossy case
  // F0 C0 reads as 0xC0F0, whose low 14 bits are 240; the top two are a scale and must be masked
  // off. A negative BMP height marks rows stored top down.
  struct Case {
    const char* what;
    std::string data;
    std::string_view mime;
    int width, height;
  } cases[] = {
      {"png", png(3, 2), "image/png", 3, 2},
      {"png cut before its size", png(3, 2).substr(0, 20), "image/png", 0, 0},
      {"png of absurd size", png(0x80000000u, 2), "image/png", 0, 0},
      {"gif", std::string("GIF87a\x40\x01\xf0\x00", 10), "image/gif", 320, 240},
      {"jpeg", jpeg, "image/jpeg", 640, 480},
      {"jpeg without a frame header", jpeg.substr(0, 10), "image/jpeg", 0, 0},
      {"jpeg whose data starts first", bytes({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02}), "image/jpeg", 0, 0},
      {"bmp", bmp(40, le32(5) + le32(7)), "image/bmp", 5, 7},
      {"bmp stored top down", bmp(124, le32(5) + le32(static_cast<std::uint32_t>(-7))), "image/bmp", 5, 7},
      {"bmp with the core header", bmp(12, bytes({9, 0, 4, 0})), "image/bmp", 9, 4},
      {"webp extended", webp("VP8X", std::string(4, '\0') + bytes({99, 0, 0, 49, 0, 0})), "image/webp", 100, 50},
      {"webp lossless", webp("VP8L", bytes({0x2F}) + le32(2 | 1u << 14)), "image/webp", 3, 2},
      {"webp lossy", webp("VP8 ", bytes({0, 0, 0, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0xF0, 0xC0})), "image/webp", 320, 240},
      {"webp lossy without its start code", webp("VP8 ", std::string(10, '\x01')), "image/webp", 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<ImageHeader> h = ReadImageHeader(c.data);
    // Has to be an ASSERT, since the lines below dereference h.
    ASSERT_TRUE(h.has_value()) << c.what;
    EXPECT_EQ(h->mime, c.mime) << c.what;
    EXPECT_EQ(h->width, c.width) << c.what;
    EXPECT_EQ(h->height, c.height) << c.what;
  }
}

// "BM" also begins ordinary text and RIFF also holds WAVE audio, so those first letters alone must
// not be enough.
TEST(ImageHeader, ForeignAndCutSignaturesAreNoImage) {
  for (std::string data : {std::string(), std::string("\x89PNG"), std::string("GIF8"), std::string("\xff\xd8", 2),
                           std::string("BM\x36\x00"), std::string("BMW report, 2024: sales up"),
                           std::string("RIFF\0\0\0\0WAVEfmt ", 16), std::string("%PDF-1.7")}) {
    EXPECT_FALSE(ReadImageHeader(data).has_value()) << data;
  }
}

// Every cut of a valid header reads without going past its end (the sanitizer build
// sees any overread), and never invents a size.
TEST(ImageHeader, EveryPrefixIsSafe) {
  for (const std::string& whole : {png(3, 2), bmp(40, le32(5) + le32(7)),
                                   webp("VP8 ", bytes({0, 0, 0, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0xF0, 0x00}))}) {
    for (size_t n = 0; n < whole.size(); ++n) {
      std::optional<ImageHeader> h = ReadImageHeader(std::string_view(whole).substr(0, n));
      if (h) {
        // A prefix too short for the signature may give nullopt; otherwise both sides are known or
        // both are 0.
        EXPECT_EQ(h->width == 0, h->height == 0) << n;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
