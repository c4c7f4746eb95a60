#pragma once
// The system's content-based MIME type detector: libmagic on Linux; on Windows,
// which has no MIME database, the content sniffer of mime_sniff.h.

#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

// The detector's own answer for a file's first bytes ("text/plain; charset=utf-8",
// "image/png"); `what` names the file in errors. Safe to call from any thread.
Expected<std::string> DetectMimeType(std::string_view head, std::string_view what);

}  // namespace quorvane::platform
