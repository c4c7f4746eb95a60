#pragma once
// A content sniffer for the MIME types the file preview acts on, for systems without
// a MIME database: images, PDF, programs (which are never previewed), a few
// containers and text. It answers in the form the preview expects from a full
// detector: lower case, a character set only for text.

#include <string>
#include <string_view>

namespace quorvane::platform {

// The type of a file from its first bytes (the preview reads 64 KiB):
//   image/png, image/jpeg, image/gif, image/bmp, image/webp, application/pdf;
//   application/x-dosexec (PE programs and libraries), application/x-executable and
//   application/x-sharedlib (ELF), application/x-ole-storage (MSI and old Office);
//   application/zip, application/gzip;
//   text/xml, text/html, text/x-shellscript and text/plain, each with
//   "; charset=us-ascii" or "; charset=utf-8";
//   application/x-empty for no bytes, application/octet-stream for anything else.
std::string SniffMime(std::string_view head);

}  // namespace quorvane::platform
