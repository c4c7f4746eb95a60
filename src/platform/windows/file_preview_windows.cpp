// What the file preview takes from Windows: no MIME database, so the content
// sniffer answers; and no PDF text backend yet, so PDF previews say the text is
// unavailable.
#include "app/file_preview.h"
#include "app/mime_sniff.h"

namespace quorvane::app {

PdfTextOptions PdfTextOptions::Default() { return PdfTextOptions{}; }

MimeDetector::~MimeDetector() = default;

Expected<std::string> MimeDetector::detectLocked(std::string_view head, const std::string&) { return SniffMime(head); }

}  // namespace quorvane::app
