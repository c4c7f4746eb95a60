// What the file preview takes from Linux: MIME types from libmagic, and PDF text
// from the poppler helper installed beside the launcher.
#include <magic.h>

#include "app/file_preview.h"
#include "platform/helper_process.h"

namespace quorvane::app {

PdfTextOptions PdfTextOptions::Default() {
  PdfTextOptions o;
  if (auto dir = platform::ProgramDir()) o.helper = *dir / "quorvane-pdf-text";
  return o;
}

MimeDetector::~MimeDetector() {
  if (cookie_ != nullptr) magic_close(static_cast<magic_t>(cookie_));
}

Expected<std::string> MimeDetector::detectLocked(std::string_view head, const std::string& path) {
  if (cookie_ == nullptr) {
    magic_t m = magic_open(MAGIC_MIME | MAGIC_NO_CHECK_COMPRESS);
    if (m == nullptr) return Fail("mime detector: cannot start");
    if (magic_load(m, nullptr) != 0) {
      std::string why = magic_error(m) != nullptr ? magic_error(m) : "no database";
      magic_close(m);
      return Fail("mime detector: " + why);
    }
    cookie_ = m;
  }
  const char* found = magic_buffer(static_cast<magic_t>(cookie_), head.data(), head.size());
  if (found == nullptr) {
    const char* why = magic_error(static_cast<magic_t>(cookie_));
    return Fail(std::string("detect mime type of ") + path + ": " + (why != nullptr ? why : "unknown"));
  }
  return std::string(found);
}

}  // namespace quorvane::app
