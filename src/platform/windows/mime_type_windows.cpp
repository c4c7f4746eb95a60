/*
 * Detects MIME types from leading bytes alone, through SniffMime.
 */
#include "platform/mime_sniff.h"
#include "platform/mime_type.h"

namespace quorvane::platform {

// The second argument never affects the result.
Expected<std::string> DetectMimeType(std::string_view head, std::string_view) { return SniffMime(head); }

}  // namespace quorvane::platform
