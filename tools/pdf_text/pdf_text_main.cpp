// quorvane-pdf-text: prints the plain text of a PDF's first page as UTF-8.
//
//   quorvane-pdf-text <cpu-seconds> <memory-bytes> <file.pdf>
//
// The launcher runs it in a process of its own because PDF files come from
// anywhere: the limits are in force before the file is opened, so a hostile
// document ends this process, never the launcher. Exit status: 0 text written,
// 2 usage, 3 limits refused, 10 the file cannot be read as a PDF, 11 no pages,
// 12 the first page cannot be read, 13 out of memory.

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "platform/resource_limits.h"

namespace {

enum Exit { kOk = 0, kUsage = 2, kLimits = 3, kUnreadable = 10, kNoPages = 11, kPageUnavailable = 12, kNoMemory = 13 };

bool parseNumber(const char* text, unsigned long long& out) {
  char* end = nullptr;
  out = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

void quiet(const std::string&, void*) {}

int run(const char* file) {
  poppler::set_debug_error_function(quiet, nullptr);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(file));
  if (!doc || doc->is_locked()) return kUnreadable;
  if (doc->pages() <= 0) return kNoPages;
  std::unique_ptr<poppler::page> page(doc->create_page(0));
  if (!page) return kPageUnavailable;
  poppler::byte_array utf8 = page->text(page->page_rect(), poppler::page::non_raw_non_physical_layout).to_utf8();
  if (!utf8.empty() && std::fwrite(utf8.data(), 1, utf8.size(), stdout) != utf8.size()) return kPageUnavailable;
  return std::fflush(stdout) == 0 ? kOk : kPageUnavailable;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long cpu = 0, memory = 0;
  if (argc != 4 || !parseNumber(argv[1], cpu) || !parseNumber(argv[2], memory) || cpu == 0 || memory == 0) {
    return kUsage;
  }
  if (!quorvane::platform::LimitThisProcess({static_cast<unsigned>(cpu), memory})) return kLimits;
  try {
    return run(argv[3]);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  } catch (...) {
    return kUnreadable;
  }
}
