/*
 * The fixture's tests write files below dir_, ask a previewer about them and compare the answer's
 * type, text, note or image dimensions. Those on caching set modification times by hand, because a
 * cached answer holds while size and time stay the same, and read CacheUsage to learn what was
 * kept. The PreviewCache and ReadImageSize suites need no files and call their subjects directly.
 * pngHeader supplies the images for several of these tests.
 */
#include "app/file_preview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "app/testing/file_preview_fixture.h"
#include "common/path_text.h"
#include "common/random.h"
#include "common/utf8.h"

namespace quorvane::app {
namespace {
namespace fs = std::filesystem;
using testing::FilePreviewTest;
using testing::onePagePdf;

// Builds a 45-byte PNG without pixel data: the signature, an IHDR chunk with the given size and an
// empty IEND chunk. Pieces holding NUL bytes are given an explicit length, since a plain literal
// would end at the first one.
std::string pngHeader(std::uint32_t w, std::uint32_t h) {
  std::string s = "\x89PNG\r\n\x1a\n";
  s += std::string("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t v : {w, h}) {
    // PNG stores numbers with the high byte first, so 320 becomes 00 00 01 40.
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
  }
  // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace method 0.
  s += std::string("\x08\x06\0\0\0", 5);
  s += "\x1f\x15\xc4\x89";  // chunk check value, not verified by header readers
  s += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return s;
}

TEST_F(FilePreviewTest, TextFiles) {
  // Both strings are 30 bytes long and sit on either side of the limit: 10 control bytes of 30 are
  // a third and still text, 11 of 30 are more than a third and binary.
  std::string control10(20, 'a'), control11(19, 'a');
  control10 += std::string(10, '\x01');  // exactly a third
  control11 += std::string(11, '\x01');
  // The two-byte character starts at the last byte within the limit, so a cut at the limit would
  // split it. The whole character has to go, which leaves kPreviewTextLimit - 1 bytes.
  std::string boundary = std::string(kPreviewTextLimit - 1, 'a') + "\xc3\xa9" + "tail";
  struct Case {
    std::string name, data, type, text;
    bool truncated;
  } cases[] = {
      {"small.txt", std::string(100, 'x'), "text", std::string(100, 'x'), false},
      {"\xc3\xa4 gr\xc3\xbc\xc3\x9f\xc3\xa9 \xe6\x96\x87.txt",
       "gr\xc3\xbc\xc3\x9f"
       "e",
       "text",
       "gr\xc3\xbc\xc3\x9f"
       "e",
       false},  // a name outside ASCII
      {"big.log", std::string(60000, 'l'), "text", std::string(kPreviewTextLimit, 'l'), true},
      {"null-byte.json", std::string("{\"a\":\0}", 7), "binary", "", false},
      {"report.txt", std::string("plain\0\0text", 11), "binary", "", false},
      {"third.txt", control10, "text", control10, false},
      {"over.txt", control11, "binary", "", false},
      {"broken.txt",
       "ab\xff\xfe"
       "cd\xe2\x82",
       "text", "abcd", true},
      {"cut.md", boundary, "text", std::string(kPreviewTextLimit - 1, 'a'), true},
      {"setup.exe", "just text", "blocked", "", false},
      {"notes.LNK", "just text", "blocked", "", false},
      {"archive.bin", std::string("PK\x03\x04\x14\0\0\0\x08\0", 10) + std::string(64, 'z'), "unsupported", "", false},
  };
  for (const Case& c : cases) {
    FilePreview p = preview(write(c.name, c.data));
    EXPECT_EQ(p.Type, c.type) << c.name;
    EXPECT_EQ(p.Text, c.text) << c.name;
    EXPECT_EQ(p.Truncated, c.truncated) << c.name;
    EXPECT_EQ(p.Name, c.name);
    EXPECT_EQ(p.Size, static_cast<std::int64_t>(c.data.size()));
    const std::map<std::string, std::string> notes = {{"binary", "Binary content"},
                                                      {"blocked", "Preview disabled for this file type"},
                                                      {"unsupported", "Preview not available"}};
    EXPECT_EQ(p.Note, notes.contains(c.type) ? notes.at(c.type) : "") << c.name;
  }

  FilePreview plain = preview(write("hello.txt", "hello\n"));
  EXPECT_EQ(plain.Mime.rfind("text/plain", 0), 0u) << plain.Mime;
  // The JSON is compared as a string, which also fixes the order of the keys and shows that an
  // unset note, the dimensions and a false truncated flag are left out. The time and MIME type
  // vary by host and are removed first.
  OrderedJson j = plain;
  j.erase("modTime");
  j.erase("mime");
  EXPECT_EQ(j.dump(), R"({"path":)" + OrderedJson(PathToUtf8(dir_ / "hello.txt")).dump() +
                          R"(,"name":"hello.txt","type":"text","size":6,"text":"hello\n"})");
}

// A program of the host, wherever the system keeps one.
fs::path hostProgram() {
#ifdef _WIN32
  return fs::path(_wgetenv(L"SystemRoot")) / "System32" / "cmd.exe";
#else
  return "/bin/true";
#endif
}

TEST_F(FilePreviewTest, ProgramsAreBlockedByContent) {
  // The copy has no extension, so only the detected content type can lead to the block.
  fs::copy_file(hostProgram(), dir_ / "tool");
  FilePreview p = preview(PathToUtf8(dir_ / "tool"));
  EXPECT_EQ(p.Type, "blocked") << p.Mime;
}

TEST_F(FilePreviewTest, Images) {
  // GIF stores its dimensions with the low byte first: 40 01 is 0x0140 = 320 and f0 00 is 240.
  std::string gif = std::string("GIF89a\x40\x01\xf0\x00", 10) + std::string(20, '\0');
  // The size sits in the frame header (ff c0) after the JFIF segment, so the reader has to step
  // over that segment. Height comes before width: 01 e0 is 480, 02 80 is 640.
  std::string jpeg = std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
                     std::string("\xff\xc0\x00\x11\x08\x01\xe0\x02\x80\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19) +
                     std::string("\xff\xd9", 2);
  // The chunk holds filler instead of a real frame header, so no dimensions can be read; the file
  // is still an image, with 0 for both.
  std::string webp = std::string("RIFF\x24\0\0\0WEBPVP8 \x18\0\0\0", 20) + std::string(24, '\x01');
  struct Case {
    std::string name, data, mime;
    int width, height;
  } cases[] = {
      {"a.png", pngHeader(3, 2), "image/png", 3, 2},
      {"b.gif", gif, "image/gif", 320, 240},
      {"c.jpg", jpeg, "image/jpeg", 640, 480},
      {"d.webp", webp, "image/webp", 0, 0},
  };
  for (const Case& c : cases) {
    FilePreview p = preview(write(c.name, c.data));
    EXPECT_EQ(p.Type, "image") << c.name;
    EXPECT_EQ(p.Mime, c.mime);
    EXPECT_EQ(p.Width, c.width) << c.name;
    EXPECT_EQ(p.Height, c.height) << c.name;
    EXPECT_EQ(p.DataURL, "data:" + c.mime + ";base64," + Base64Encode(c.data));
  }

  std::string big = write("big.png", pngHeader(10, 10));
  // Growing the file keeps its valid header, so it is still detected as a PNG. At 13 MiB it stays
  // below the 25 MiB limit that would answer "oversized" before the type is looked at.
  fs::resize_file(big, 13 << 20);
  FilePreview p = preview(big);
  EXPECT_EQ(p.Type, "oversized-image");
  EXPECT_EQ(p.Note, "Image is too large for inline preview");
  EXPECT_TRUE(p.DataURL.empty());
}

TEST_F(FilePreviewTest, StatusOnlyAnswers) {
  std::string huge = write("huge.txt", "x");
  // 30 MiB is above the 25 MiB limit; the empty MIME type below shows that no detection took
  // place.
  fs::resize_file(huge, 30 << 20);
  FilePreview p = preview(huge);
  EXPECT_EQ(p.Type, "oversized");
  EXPECT_EQ(p.Note, "File is too large for preview");
  EXPECT_EQ(p.Mime, "");
  EXPECT_EQ(p.Size, 30 << 20);

  fs::create_directories(dir_ / "folder");
  p = preview("  " + PathToUtf8(dir_ / "folder") + "\n");
  EXPECT_EQ(p.Type, "directory");
  EXPECT_EQ(p.Note, "Folder preview");
  EXPECT_EQ(p.Name, "folder");

  auto missing = previewer_.GetFilePreview(PathToUtf8(dir_ / "missing.txt"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "stat " + PathToUtf8(dir_ / "missing.txt") + ": No such file or directory");
  auto blank = previewer_.GetFilePreview(" \t");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().Text(), "path is required");
}

TEST_F(FilePreviewTest, CacheFollowsSizeAndModificationTime) {
  std::string path = write("notes.txt", "first");
  const auto stamp = fs::last_write_time(path);
  EXPECT_EQ(preview(path).Text, "first");

  // Same size and time: the cached preview, without reading the file.
  write("notes.txt", "fresh");
  // Writing gave the file a new time. Putting the old one back leaves the content as the only
  // difference, as "first" and "fresh" are both 5 bytes long.
  fs::last_write_time(path, stamp);
  EXPECT_EQ(preview(path).Text, "first");

  fs::last_write_time(path, stamp + std::chrono::seconds(5));
  EXPECT_EQ(preview(path).Text, "fresh");
  write("notes.txt", "longer text");
  // The time now equals that of the cached "fresh" entry, so only the size, 11 bytes against 5,
  // can reveal the change.
  fs::last_write_time(path, stamp + std::chrono::seconds(5));
  EXPECT_EQ(preview(path).Text, "longer text");
}

TEST_F(FilePreviewTest, EverySpellingOfOneFileSharesOneEntryAndLargeImagesAreNotKept) {
  std::string path = write("notes.txt", "shared");
  // The folder must exist for the spelling through "sub/.." to resolve.
  fs::create_directories(dir_ / "sub");
  std::vector<std::string> spellings = {path, PathToUtf8(dir_ / "." / "notes.txt"), PathToUtf8(dir_) + "//notes.txt",
                                        PathToUtf8(dir_ / "sub" / ".." / "notes.txt"), " " + path + " "};
  // MinGW's library makes no symbolic links on Windows.
  std::error_code linked;
  fs::create_symlink(path, dir_ / "link.txt", linked);
#ifndef _WIN32
  ASSERT_FALSE(linked) << linked.message();
#endif
  if (!linked) spellings.push_back(PathToUtf8(dir_ / "link.txt"));
  for (const std::string& spelling : spellings) {
    FilePreview p = preview(spelling);
    EXPECT_EQ(p.Text, "shared") << spelling;
    EXPECT_EQ(p.Path, std::string(TrimASCIISpace(spelling))) << "the answer names the file as asked";
  }
  EXPECT_EQ(previewer_.CacheUsage().entries, 1u);
  if (!linked) {
    // Path and name follow the request even when the preview comes from the entry that the
    // target's own path created.
    EXPECT_EQ(preview(PathToUtf8(dir_ / "link.txt")).Name, "link.txt");
  }

  // An image whose data URL exceeds the entry limit is answered, not kept.
  std::string image = pngHeader(64, 64) + std::string(kPreviewCacheMaxEntryBytes, '\x7f');
  // The image bytes alone already exceed the entry limit, and base64 adds another third.
  FilePreview big = preview(write("big.png", image));
  EXPECT_EQ(big.Type, "image");
  EXPECT_GT(big.DataURL.size(), kPreviewCacheMaxEntryBytes);
  EXPECT_EQ(previewer_.CacheUsage().entries, 1u);
  EXPECT_LE(previewer_.CacheUsage().bytes, kPreviewCacheMaxEntryBytes);
}

TEST(PreviewCache, BudgetEvictsTheLeastRecentlyUsed) {
  auto entry = [](char c) {
    FilePreview p;
    p.Type = "text";
    p.Text = std::string(1000, c);
    return p;
  };
  // The paths and texts are of equal length, so each entry costs the same and the budget of 3 *
  // each holds exactly three; a single entry may cost up to 2 * each.
  const size_t each = PreviewCache::Cost("/a", entry('a'));
  PreviewCache cache(3 * each, 2 * each);
  const FileStatus status{.regular = true, .size = 1000};
  cache.Store("/a", status, entry('a'));
  cache.Store("/b", status, entry('b'));
  cache.Store("/c", status, entry('c'));
  ASSERT_TRUE(cache.Lookup("/a", status));  // now the most recent
  // A fourth entry exceeds the budget. The lookup has moved "/a" behind "/b" and "/c" in the order
  // of eviction, so "/b" goes.
  cache.Store("/d", status, entry('d'));
  EXPECT_FALSE(cache.Lookup("/b", status)) << "least recently used";
  for (const char* kept : {"/a", "/c", "/d"}) EXPECT_TRUE(cache.Lookup(kept, status)) << kept;
  EXPECT_EQ(cache.Usage().entries, 3u);
  EXPECT_EQ(cache.Usage().bytes, 3 * each);

  // A stale entry (the file changed) is dropped when found; an oversized one is never kept.
  EXPECT_FALSE(cache.Lookup("/a", FileStatus{.regular = true, .size = 999}));
  EXPECT_EQ(cache.Usage().entries, 2u);
  FilePreview huge = entry('h');
  // The data URL alone is as large as three ordinary entries, above the limit of two for a single
  // one. Refusing it must still drop the old "/c", or a later lookup would return an outdated
  // preview; only "/d" remains.
  huge.DataURL = std::string(3 * each, 'x');
  cache.Store("/c", status, huge);
  EXPECT_FALSE(cache.Lookup("/c", status)) << "the older entry of that file went too";
  EXPECT_EQ(cache.Usage().entries, 1u);
  EXPECT_EQ(cache.Usage().bytes, each);
}

TEST_F(FilePreviewTest, ConcurrentRequestsShareTheCacheAndTheDetector) {
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) paths.push_back(write(fmt::format("f{}.txt", i), fmt::format("content {}", i)));
  std::atomic<int> wrong{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 40; ++n) {
        // Each thread starts at a different offset, so threads 0 and 4 ask for the same file while
        // others ask for different ones.
        int i = (t + n) % 4;
        auto p = previewer_.GetFilePreview(paths[i]);
        if (!p || p->Text != fmt::format("content {}", i)) ++wrong;
      }
    });
  }
  // Clearing the vector joins the threads, so the count is final when it is read.
  threads.clear();
  EXPECT_EQ(wrong.load(), 0);
}

// Without a text helper that runs (Windows has none) a PDF is still previewed, with
// a note that its text is unavailable.
TEST_F(FilePreviewTest, APdfWithoutItsTextHelperGivesANote) {
  PdfTextOptions none = pdfOptions();
  none.helper = dir_ / "no-such-helper";
  FilePreviewer withoutHelper(none);
  auto q = withoutHelper.GetFilePreview(write("hello.pdf", onePagePdf("BT /F1 12 Tf 72 720 Td (Hi) Tj ET")));
  // A helper that cannot be started is no error of the request: the preview arrives with a note
  // instead.
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->Type, "pdf");
  EXPECT_EQ(q->Note, "PDF preview unavailable");
  EXPECT_EQ(q->Text, "");
}

TEST(ReadImageSize, RejectsShortAndForeignHeaders) {
  EXPECT_FALSE(readImageSize("").has_value());
  // 20 bytes end right after the width, so the height is missing.
  EXPECT_FALSE(readImageSize(pngHeader(3, 2).substr(0, 20)).has_value());
  // The segment announces 16 bytes but the data ends before that, and no frame header follows.
  EXPECT_FALSE(readImageSize(std::string("\xff\xd8\xff\xe0\x00\x10JFIF", 10)).has_value());
  EXPECT_FALSE(readImageSize("BM\x36\x00").has_value());
}

}  // namespace
}  // namespace quorvane::app
