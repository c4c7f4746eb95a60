#pragma once
// The first page's text of a PDF, extracted by a helper program in a child process
// with CPU, memory and wall-clock limits, so a hostile PDF costs a failed preview,
// never the launcher.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/preview_types.h"
#include "common/error.h"

namespace quorvane::app {

// How the PDF text helper is run.
struct PdfTextOptions {
  std::filesystem::path helper;  // the quorvane-pdf-text program
  unsigned cpuSeconds = 3;
  std::uint64_t memoryBytes = std::uint64_t{768} << 20;
  std::chrono::milliseconds wallClock{8000};

  // The helper beside the running program, with the default limits; no helper where
  // the system has no PDF text backend (Windows), so that previews say PDF text is
  // unavailable.
  static PdfTextOptions Default();
};

// The trimmed text of the first page, cut to `limit` characters (code points) and
// trimmed again; truncated when the page had more. Fails with "pdf has no pages",
// "pdf page unavailable", "pdf page empty", or a text naming why the helper
// produced nothing (unreadable file, a limit it was stopped by).
Expected<TextSnippet> extractPDFSnippet(const std::string& path, size_t limit, const PdfTextOptions& options);

}  // namespace quorvane::app
