/*
 * Runs the previewer on files written to a scratch folder and compares the answers with what each
 * kind of file should give. Helpers build small PDF and PNG files as strings, so no sample
 * documents are needed. Each fixture test gets its own folder and previewer and so starts with an
 * empty cache, while eviction is tested on a PreviewCache directly, with a budget of three
 * entries. The PDF tests run the real helper program from the build tree under a short CPU limit.
 */
#include "app/file_preview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "common/path_text.h"
#include "common/random.h"
#include "common/testing/scratch_dir.h"
#include "common/utf8.h"
#include "platform/process.h"

namespace quorvane::app {
namespace {
namespace fs = std::filesystem;

// A PDF whose objects are numbered from 1 in the given order; object 1 is the catalog.
std::string makePdf(const std::vector<std::string>& objects) {
  // The cross-reference table at the end needs the byte position of each object, so positions are
  // noted while the objects are appended.
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  size_t xref = out.size();
  // The table has one entry more than there are objects, because entry 0 is the head of the free
  // list. Entries are 20 bytes long, which is why the offset is padded to ten digits and a space
  // stands before the line break.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

// Length counts the data alone, without the line break before endstream.
std::string pdfStream(const std::string& dict, const std::string& data) {
  return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, data.size(), data);
}

// One page drawing `content` with Helvetica as /F1; `xobjects` adds resources.
std::string onePagePdf(const std::string& content) {
  // The references depend on the order of this list: the content is object 4 and the font object
  // 5.
  return makePdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      pdfStream("", content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
}

// Forms that each draw the next one twice, `depth` deep, the last one showing text:
// a few hundred bytes that ask for 2^depth text runs.
std::string formBombPdf(int depth) {
  // These five come first, so the forms start at object 6, which the page draws, and the font is
  // object 5, which the last form uses.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /XObject << /X 6 0 R >> >> >>",
      pdfStream("", "/X Do"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  for (int k = 0; k < depth; ++k) {
    // With depth 3, objects 6 and 7 each draw the next form twice, and object 8 shows the text.
    int self = 6 + k;
    bool last = k == depth - 1;
    std::string resources = last ? "/Font << /F1 5 0 R >>" : fmt::format("/XObject << /X {} 0 R >>", self + 1);
    std::string body = last ? "BT /F1 12 Tf 72 720 Td (boom boom boom) Tj ET" : "/X Do /X Do";
    objects.push_back(pdfStream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << {} >>", resources), body));
  }
  return makePdf(objects);
}

// Enough of a PNG for type detection and for reading dimensions; it has no pixel data.
std::string pngHeader(std::uint32_t w, std::uint32_t h) {
  std::string s = "\x89PNG\r\n\x1a\n";
  // The explicit lengths here and below keep the NUL bytes, at which a plain literal would end.
  s += std::string("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t v : {w, h}) {
    // Dimensions are stored with the highest byte first: a width of 3 becomes 00 00 00 03.
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
  }
  s += std::string("\x08\x06\0\0\0", 5);
  s += "\x1f\x15\xc4\x89";  // chunk check value, not verified by header readers
  s += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return s;
}

class FilePreviewTest : public ::testing::Test {
 protected:
  // Replaces a file of the same name. The stream is a temporary, so it is flushed and closed
  // before the path is returned.
  std::string write(const std::string& name, const std::string& data) {
    fs::path p = dir_ / PathFromUtf8(name);
    std::ofstream(p, std::ios::binary) << data;
    return PathToUtf8(p);
  }
  static PdfTextOptions pdfOptions() {
    PdfTextOptions o;
    // Taken from the build tree, since the default looks beside the running program.
    o.helper = fs::path(QV_BINARY_DIR) / "src" / "quorvane-pdf-text";
    o.cpuSeconds = 1;
    o.wallClock = std::chrono::milliseconds(30000);  // the CPU limit, not the clock, must stop a bomb
    return o;
  }
  FilePreview preview(const std::string& path) {
    auto p = previewer_.GetFilePreview(path);
    // The error is read only when the expectation fails, as there is none to read otherwise. The
    // test then goes on with an empty preview.
    EXPECT_TRUE(p.has_value()) << p.error().Text();
    return p.value_or(FilePreview{});
  }

  // The order matters: dir_ is taken from tmp_, and members are destroyed in reverse, so the
  // previewer goes before its folder.
  ScratchDir tmp_{"qv-preview"};
  const fs::path dir_ = tmp_.Path();
  FilePreviewer previewer_{pdfOptions()};
};

TEST_F(FilePreviewTest, TextFiles) {
  // Both strings are 30 bytes long, with 10 and 11 control bytes, one on each side of the limit of
  // a third.
  std::string control10(20, 'a'), control11(19, 'a');
  control10 += std::string(10, '\x01');  // exactly a third
  control11 += std::string(11, '\x01');
  // The two-byte character straddles the limit: its second byte sits at index kPreviewTextLimit,
  // so the cut moves back before its first byte and leaves only the letters.
  std::string boundary = std::string(kPreviewTextLimit - 1, 'a') + "\xc3\xa9" + "tail";
  // Some literals are split after a hex escape, because the escape would take a following e or c
  // as another digit. Strings with a NUL inside are given their length.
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
      {"nul.json", std::string("{\"a\":\0}", 7), "binary", "", false},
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
    // The size is that of the file, not of the text shown, which differs for big.log.
    EXPECT_EQ(p.Size, static_cast<std::int64_t>(c.data.size()));
    // Types that are missing here, such as text, must have no note.
    const std::map<std::string, std::string> notes = {{"binary", "Binary content"},
                                                      {"blocked", "Preview disabled for this file type"},
                                                      {"unsupported", "Preview not available"}};
    EXPECT_EQ(p.Note, notes.contains(c.type) ? notes.at(c.type) : "") << c.name;
  }

  FilePreview plain = preview(write("hello.txt", "hello\n"));
  // A test for the start of the string, as a character set may follow the type.
  EXPECT_EQ(plain.Mime.rfind("text/plain", 0), 0u) << plain.Mime;
  OrderedJson j = plain;
  // The time differs from run to run and the type may carry a character set, so both go before the
  // exact comparison. The expected text also shows that unset fields are left out.
  j.erase("modTime");
  j.erase("mime");
  EXPECT_EQ(j.dump(), R"({"path":)" + OrderedJson(PathToUtf8(dir_ / "hello.txt")).dump() +
                          R"(,"name":"hello.txt","type":"text","size":6,"text":"hello\n"})");
}

TEST_F(FilePreviewTest, ProgramsAreBlockedByContent) {
  // The copy has no extension, so only its content can get it blocked.
  fs::copy_file("/bin/true", dir_ / "tool");
  FilePreview p = preview(PathToUtf8(dir_ / "tool"));
  EXPECT_EQ(p.Type, "blocked") << p.Mime;
}

TEST_F(FilePreviewTest, Images) {
  // GIF stores its dimensions with the low byte first: 40 01 is 0x0140, or 320, and F0 00 is 240.
  std::string gif = std::string("GIF89a\x40\x01\xf0\x00", 10) + std::string(20, '\0');
  // The frame header in the second string gives the height before the width, high byte first: 01
  // E0 is 480 and 02 80 is 640.
  std::string jpeg = std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
                     std::string("\xff\xc0\x00\x11\x08\x01\xe0\x02\x80\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19) +
                     std::string("\xff\xd9", 2);
  // The body is filler without readable dimensions. The file must still be shown as an image, with
  // width and height at zero.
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
  // Grows the file to 13 MiB behind an intact header, so it is still detected as an image: too
  // large to inline, but below the limit for files in general.
  fs::resize_file(big, 13 << 20);
  FilePreview p = preview(big);
  EXPECT_EQ(p.Type, "oversized-image");
  EXPECT_EQ(p.Note, "Image is too large for inline preview");
  EXPECT_TRUE(p.DataURL.empty());
}

TEST_F(FilePreviewTest, StatusOnlyAnswers) {
  std::string huge = write("huge.txt", "x");
  fs::resize_file(huge, 30 << 20);
  FilePreview p = preview(huge);
  EXPECT_EQ(p.Type, "oversized");
  EXPECT_EQ(p.Note, "File is too large for preview");
  // An empty type shows that the answer was given before the content was examined.
  EXPECT_EQ(p.Mime, "");
  EXPECT_EQ(p.Size, 30 << 20);

  fs::create_directories(dir_ / "folder");
  // Blanks and the line break around the path must be trimmed before the status is read.
  p = preview("  " + PathToUtf8(dir_ / "folder") + "\n");
  EXPECT_EQ(p.Type, "directory");
  EXPECT_EQ(p.Note, "Folder preview");
  EXPECT_EQ(p.Name, "folder");

  // A pipe is never opened: reading it would wait for a writer forever.
  std::string fifo = PathToUtf8(dir_ / "pipe.txt");
  ASSERT_TRUE(platform::StartProcess({"mkfifo", fifo}, std::chrono::milliseconds(10000)).has_value());
  p = preview(fifo);
  EXPECT_EQ(p.Type, "unsupported");

  auto missing = previewer_.GetFilePreview(PathToUtf8(dir_ / "missing.txt"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "stat " + PathToUtf8(dir_ / "missing.txt") + ": No such file or directory");
  auto blank = previewer_.GetFilePreview(" \t");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().Text(), "path is required");
}

TEST_F(FilePreviewTest, CacheFollowsSizeAndModificationTime) {
  std::string path = write("notes.txt", "first");
  // Kept so that a later write can be given the old time again.
  const auto stamp = fs::last_write_time(path);
  EXPECT_EQ(preview(path).Text, "first");

  // Same size and time: the cached preview, without reading the file.
  write("notes.txt", "fresh");
  // "fresh" is as long as "first", so with the time restored nothing in the status shows the
  // change.
  fs::last_write_time(path, stamp);
  EXPECT_EQ(preview(path).Text, "first");

  // Here only the time differs from the cached entry, and after the next write only the size, 11
  // bytes against 5. Either one must be enough to rebuild.
  fs::last_write_time(path, stamp + std::chrono::seconds(5));
  EXPECT_EQ(preview(path).Text, "fresh");
  write("notes.txt", "longer text");
  fs::last_write_time(path, stamp + std::chrono::seconds(5));
  EXPECT_EQ(preview(path).Text, "longer text");
}

TEST_F(FilePreviewTest, EverySpellingOfOneFileSharesOneEntryAndLargeImagesAreNotKept) {
  std::string path = write("notes.txt", "shared");
  fs::create_directories(dir_ / "sub");
  fs::create_symlink(path, dir_ / "link.txt");
  // The spellings differ by a dot, a doubled separator, a detour through a subfolder, a symbolic
  // link and blanks around the path, yet all lead to one canonical path.
  const std::vector<std::string> spellings = {path,
                                              PathToUtf8(dir_ / "." / "notes.txt"),
                                              PathToUtf8(dir_) + "//notes.txt",
                                              PathToUtf8(dir_ / "sub" / ".." / "notes.txt"),
                                              PathToUtf8(dir_ / "link.txt"),
                                              " " + path + " "};
  for (const std::string& spelling : spellings) {
    FilePreview p = preview(spelling);
    EXPECT_EQ(p.Text, "shared") << spelling;
    EXPECT_EQ(p.Path, std::string(TrimASCIISpace(spelling))) << "the answer names the file as asked";
  }
  EXPECT_EQ(previewer_.CacheUsage().entries, 1u);
  // The entry was stored under notes.txt, so this name must come from the request.
  EXPECT_EQ(preview(PathToUtf8(dir_ / "link.txt")).Name, "link.txt");

  // An image whose data URL exceeds the entry limit is answered, not kept.
  std::string image = pngHeader(64, 64) + std::string(kPreviewCacheMaxEntryBytes, '\x7f');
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
  // Keys and texts have equal lengths, so the entries cost the same and the budgets can be given
  // as multiples: three entries in all, and two for a single one.
  const size_t each = PreviewCache::Cost("/a", entry('a'));
  PreviewCache cache(3 * each, 2 * each);
  const FileStatus status{.regular = true, .size = 1000};
  cache.Store("/a", status, entry('a'));
  cache.Store("/b", status, entry('b'));
  cache.Store("/c", status, entry('c'));
  // The order from oldest to newest is now /b, /c, /a, so storing /d has to push out /b.
  ASSERT_TRUE(cache.Lookup("/a", status));  // now the most recent
  cache.Store("/d", status, entry('d'));
  EXPECT_FALSE(cache.Lookup("/b", status)) << "least recently used";
  for (const char* kept : {"/a", "/c", "/d"}) EXPECT_TRUE(cache.Lookup(kept, status)) << kept;
  EXPECT_EQ(cache.Usage().entries, 3u);
  EXPECT_EQ(cache.Usage().bytes, 3 * each);

  // A stale entry (the file changed) is dropped when found; an oversized one is never kept.
  EXPECT_FALSE(cache.Lookup("/a", FileStatus{.regular = true, .size = 999}));
  EXPECT_EQ(cache.Usage().entries, 2u);
  FilePreview huge = entry('h');
  // The data URL alone costs more than the limit of two entries. Storing it must still remove the
  // old preview of /c, which leaves /d.
  huge.DataURL = std::string(3 * each, 'x');
  cache.Store("/c", status, huge);
  EXPECT_FALSE(cache.Lookup("/c", status)) << "the older entry of that file went too";
  EXPECT_EQ(cache.Usage().entries, 1u);
  EXPECT_EQ(cache.Usage().bytes, each);
}

TEST_F(FilePreviewTest, ConcurrentRequestsShareTheCacheAndTheDetector) {
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) paths.push_back(write(fmt::format("f{}.txt", i), fmt::format("content {}", i)));
  // The threads count mismatches here, and the test checks the sum once they are done.
  std::atomic<int> wrong{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 6; ++t) {
    // The thread number is captured by value, because the loop changes t while the threads run.
    threads.emplace_back([&, t] {
      for (int n = 0; n < 40; ++n) {
        // Starting points are staggered, so threads meet on the same files and on different ones;
        // 40 rounds take each thread through every file ten times.
        int i = (t + n) % 4;
        auto p = previewer_.GetFilePreview(paths[i]);
        if (!p || p->Text != fmt::format("content {}", i)) ++wrong;
      }
    });
  }
  // Destroying a jthread joins it, so the count is final when it is read.
  threads.clear();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(FilePreviewTest, PdfFirstPageText) {
  FilePreview p = preview(write("hello.pdf", onePagePdf("BT /F1 12 Tf 72 720 Td (Hello PDF world) Tj ET")));
  EXPECT_EQ(p.Type, "pdf");
  EXPECT_EQ(p.Mime, "application/pdf");
  EXPECT_EQ(p.Text, "Hello PDF world");
  EXPECT_FALSE(p.Truncated);
  EXPECT_EQ(p.Note, "");

  std::string lines = "BT /F1 6 Tf 20 780 Td 8 TL\n";
  // The quote operator moves to the next line and shows the text. Fifty lines of 100 letters
  // exceed the limit and, at 8 units a line from height 780, still fit on the page.
  for (int i = 0; i < 50; ++i) lines += "(" + std::string(100, static_cast<char>('a' + i % 26)) + ") '\n";
  lines += "ET";
  p = preview(write("long.pdf", onePagePdf(lines)));
  EXPECT_EQ(p.Type, "pdf");
  EXPECT_TRUE(p.Truncated);
  EXPECT_LE(p.Text.size(), kPreviewPdfLimit);
  EXPECT_GE(p.Text.size(), kPreviewPdfLimit - 1);  // the cut may end on a line break, trimmed away
  // The first line consists of a's, so the text must start at the top of the page.
  EXPECT_EQ(p.Text.substr(0, 100), std::string(100, 'a'));
}

TEST_F(FilePreviewTest, PdfFailuresGiveANote) {
  std::string bomb = write("bomb.pdf", formBombPdf(48));
  struct Case {
    std::string name, data;
  } cases[] = {
      {"scan.pdf", onePagePdf("")},
      {"broken.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 9 0 R >>\nthis is no pdf at all\n"},
      {"truncated.pdf", onePagePdf("BT /F1 12 Tf (x) Tj ET").substr(0, 60)},
      {"nopages.pdf", makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"})},
  };
  for (const Case& c : cases) {
    FilePreview p = preview(write(c.name, c.data));
    EXPECT_EQ(p.Type, "pdf") << c.name;
    EXPECT_EQ(p.Note, "PDF preview unavailable") << c.name;
    EXPECT_EQ(p.Text, "") << c.name;
  }

  // The bomb: the helper is stopped by its CPU limit, the preview says so, and
  // this process is untouched.
  auto direct = extractPDFSnippet(bomb, kPreviewPdfLimit, pdfOptions());
  ASSERT_FALSE(direct.has_value());
  EXPECT_NE(direct.error().Text().find("pdf text extraction stopped"), std::string::npos) << direct.error().Text();
  FilePreview p = preview(bomb);
  EXPECT_EQ(p.Type, "pdf");
  EXPECT_EQ(p.Note, "PDF preview unavailable");

  // A missing helper is a failed extraction, not a failed preview.
  PdfTextOptions none = pdfOptions();
  // Needs a previewer of its own, since the options are fixed when one is constructed.
  none.helper = dir_ / "no-such-helper";
  FilePreviewer withoutHelper(none);
  auto q = withoutHelper.GetFilePreview(write("hello.pdf", onePagePdf("BT /F1 12 Tf 72 720 Td (Hi) Tj ET")));
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->Note, "PDF preview unavailable");
}

TEST(ReadImageSize, RejectsShortAndForeignHeaders) {
  EXPECT_FALSE(readImageSize("").has_value());
  // Twenty bytes end right after the width, so the height is missing.
  EXPECT_FALSE(readImageSize(pngHeader(3, 2).substr(0, 20)).has_value());
  // The data ends before the part of a JPEG that states the dimensions.
  EXPECT_FALSE(readImageSize(std::string("\xff\xd8\xff\xe0\x00\x10JFIF", 10)).has_value());
  EXPECT_FALSE(readImageSize("BM\x36\x00").has_value());
}

}  // namespace
}  // namespace quorvane::app
