#pragma once
// Test support for the preview tests of every OS and of Linux alone: a file
// previewer over a fresh folder, and small PDFs built object by object.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/file_preview.h"
#include "common/path_text.h"
#include "common/testing/scratch_dir.h"

namespace quorvane::app::testing {

// A PDF whose objects are numbered from 1 in the given order; object 1 is the catalog.
inline std::string makePdf(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

inline std::string pdfStream(const std::string& dict, const std::string& data) {
  return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, data.size(), data);
}

// One page drawing `content` with Helvetica as /F1.
inline std::string onePagePdf(const std::string& content) {
  return makePdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      pdfStream("", content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
}

class FilePreviewTest : public ::testing::Test {
 protected:
  // Writes `data` to the file `name` (UTF-8) in the folder; answers its path.
  std::string write(const std::string& name, const std::string& data) {
    std::filesystem::path p = dir_ / PathFromUtf8(name);
    std::ofstream(p, std::ios::binary) << data;
    return PathToUtf8(p);
  }
  // The PDF text helper of the build folder. None is built for Windows, where PDF
  // previews say their text is unavailable, as the launcher's do there.
  static PdfTextOptions pdfOptions() {
    PdfTextOptions o;
    o.helper = std::filesystem::path(QV_BINARY_DIR) / "src" / "quorvane-pdf-text";
    o.cpuSeconds = 1;
    o.wallClock = std::chrono::milliseconds(30000);  // the CPU limit, not the clock, must stop a bomb
    return o;
  }
  FilePreview preview(const std::string& path) {
    auto p = previewer_.GetFilePreview(path);
    EXPECT_TRUE(p.has_value()) << p.error().Text();
    return p.value_or(FilePreview{});
  }

  ScratchDir tmp_{"qv-preview"};
  const std::filesystem::path dir_ = tmp_.Path();
  FilePreviewer previewer_{pdfOptions()};
};

}  // namespace quorvane::app::testing
