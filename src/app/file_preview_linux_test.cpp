// What the file preview does with Linux's own facilities: the PDF text helper
// (built for Linux only) and named pipes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/file_preview.h"
#include "app/testing/file_preview_fixture.h"
#include "common/path_text.h"
#include "platform/process.h"

namespace quorvane::app {
namespace {
using testing::FilePreviewTest;
using testing::makePdf;
using testing::onePagePdf;
using testing::pdfStream;

// Forms that each draw the next one twice, `depth` deep, the last one showing text:
// a few hundred bytes that ask for 2^depth text runs.
std::string formBombPdf(int depth) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /XObject << /X 6 0 R >> >> >>",
      pdfStream("", "/X Do"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  for (int k = 0; k < depth; ++k) {
    int self = 6 + k;
    bool last = k == depth - 1;
    std::string resources = last ? "/Font << /F1 5 0 R >>" : fmt::format("/XObject << /X {} 0 R >>", self + 1);
    std::string body = last ? "BT /F1 12 Tf 72 720 Td (boom boom boom) Tj ET" : "/X Do /X Do";
    objects.push_back(pdfStream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << {} >>", resources), body));
  }
  return makePdf(objects);
}

TEST_F(FilePreviewTest, PipesAreNeverOpened) {
  // Reading a pipe would wait for a writer forever.
  std::string fifo = PathToUtf8(dir_ / "pipe.txt");
  ASSERT_TRUE(platform::StartProcess({"mkfifo", fifo}, std::chrono::milliseconds(10000)).has_value());
  FilePreview p = preview(fifo);
  EXPECT_EQ(p.Type, "unsupported");
}

TEST_F(FilePreviewTest, PdfFirstPageText) {
  FilePreview p = preview(write("hello.pdf", onePagePdf("BT /F1 12 Tf 72 720 Td (Hello PDF world) Tj ET")));
  EXPECT_EQ(p.Type, "pdf");
  EXPECT_EQ(p.Mime, "application/pdf");
  EXPECT_EQ(p.Text, "Hello PDF world");
  EXPECT_FALSE(p.Truncated);
  EXPECT_EQ(p.Note, "");

  std::string lines = "BT /F1 6 Tf 20 780 Td 8 TL\n";
  for (int i = 0; i < 50; ++i) lines += "(" + std::string(100, static_cast<char>('a' + i % 26)) + ") '\n";
  lines += "ET";
  p = preview(write("long.pdf", onePagePdf(lines)));
  EXPECT_EQ(p.Type, "pdf");
  EXPECT_TRUE(p.Truncated);
  EXPECT_LE(p.Text.size(), kPreviewPdfLimit);
  EXPECT_GE(p.Text.size(), kPreviewPdfLimit - 1);  // the cut may end on a line break, trimmed away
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
}

}  // namespace
}  // namespace quorvane::app
