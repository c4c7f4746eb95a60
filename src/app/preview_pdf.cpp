/*
 * Runs the PDF helper under its limits and turns the way it ended into either an error text or a
 * trimmed, shortened snippet.
 */
#include "app/preview_pdf.h"

#include <fmt/format.h>

#include <string_view>

#include "common/path_text.h"
#include "common/utf8.h"
#include "platform/helper_process.h"

namespace quorvane::app {
namespace {

// The PDF helper's output beyond this is not needed to fill kPreviewPdfLimit characters.
constexpr size_t kPdfOutputLimit = size_t{1} << 20;

}  // namespace

PdfTextOptions PdfTextOptions::Default() {
  PdfTextOptions o;
  // A missing helper becomes an empty path, which extractPDFSnippet reports as an error before
  // starting anything.
  o.helper = platform::PdfTextHelper().value_or(std::filesystem::path());
  return o;
}

Expected<TextSnippet> extractPDFSnippet(const std::string& path, size_t limit, const PdfTextOptions& options) {
  if (options.helper.empty()) return Fail("pdf text helper not found");
  auto run = platform::RunHelper(
      {PathToUtf8(options.helper), std::to_string(options.cpuSeconds), std::to_string(options.memoryBytes), path},
      options.wallClock, kPdfOutputLimit);
  if (!run) return std::unexpected(run.error());
  // Checked before the signal, so a run that was timed out and also ended by a signal is reported
  // as out of time.
  if (run->timedOut) return Fail("pdf text extraction stopped: ran out of time");
  if (run->signal != 0) return Fail(fmt::format("pdf text extraction stopped: ended by signal {}", run->signal));
  // With cut output the exit code is ignored and the text received so far is used.
  if (!run->outputCut) {
    switch (run->exitCode) {
      case 0:
        break;
      case 11:
        return Fail("pdf has no pages");
      case 12:
        return Fail("pdf page unavailable");
      case 13:
        return Fail("pdf text extraction stopped: out of memory");
      case 10:
        return Fail("open " + path + ": not a readable pdf");
      default:
        return Fail(fmt::format("pdf text helper failed with status {}", run->exitCode));
    }
  }
  std::string all = DropInvalidUTF8(run->output);
  std::string_view page = TrimUnicodeSpace(all);
  if (page.empty()) return Fail("pdf page empty");
  TextSnippet out;
  std::string_view head = FirstRunes(page, limit);
  // With limit 3, "ab cd" gives the head "ab ", which is 3 of 5 bytes and so truncated; the text
  // becomes "ab".
  out.truncated = head.size() < page.size() || run->outputCut;
  out.text = std::string(TrimUnicodeSpace(head));
  return out;
}

}  // namespace quorvane::app
