/*
 * Names a MIME type by trying tests in a fixed order, where the first match wins: no bytes, an
 * image header, binary signatures, and last a scan of the whole head as text. Only when that scan
 * passes does textType pick the kind of text, and the scan's `ascii` flag picks the character set.
 */
#include "platform/mime_sniff.h"

#include "common/image_header.h"
#include "common/utf8.h"

namespace quorvane::platform {
namespace {

// Text is valid UTF-8 without NUL bytes and with few control characters other than
// the usual blanks (and the escapes of coloured logs).
bool looksLikeText(std::string_view s, bool& ascii) {
  ascii = true;
  size_t control = 0;
  for (size_t i = 0; i < s.size();) {
    const Rune r = DecodeRune(s, i);
    if (r.Invalid() || r.code == 0) return false;
    if (r.code >= 0x80) ascii = false;
    if (r.code < 0x20 && r.code != '\t' && r.code != '\n' && r.code != '\r' && r.code != '\f' && r.code != 0x1B) {
      ++control;
    }
    i += r.length;
  }
  // Counts control characters against bytes: 4 of them in 19 bytes give 40 > 19, so that is not
  // text.
  return control * 10 <= s.size();
}

std::string textType(std::string_view head) {
  std::string_view s = head;
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  s = TrimASCIISpace(s);
  // Tested on `head`, not on the trimmed text: a shebang counts only at the very first byte.
  if (head.starts_with("#!")) return "text/x-shellscript";
  if (s.starts_with("<?xml")) return "text/xml";
  if (StartsWithASCIIFolded(s, "<!doctype html") || StartsWithASCIIFolded(s, "<html")) return "text/html";
  return "text/plain";
}

}  // namespace

std::string SniffMime(std::string_view head) {
  if (head.empty()) return "application/x-empty";
  if (auto image = ReadImageHeader(head)) return std::string(image->mime);
  if (head.starts_with("%PDF-")) return "application/pdf";
  if (head.starts_with("MZ")) return "application/x-dosexec";
  if (head.starts_with("\x7F"
                       "ELF") &&
      head.size() >= 18) {
    // e_type, in the file's byte order: 3 is a shared object (libraries and most programs).
    const bool little = head[5] == 1;
    // The field fills bytes 16 and 17, hence the size test above; its low byte comes first in
    // little-endian files and second in big-endian ones.
    const auto type = static_cast<unsigned char>(little ? head[16] : head[17]);
    return type == 3 ? "application/x-sharedlib" : "application/x-executable";
  }
  if (head.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return "application/x-ole-storage";
  if (head.starts_with("PK\x03\x04") || head.starts_with("PK\x05\x06")) return "application/zip";
  if (head.starts_with("\x1F\x8B")) return "application/gzip";
  bool ascii = true;
  if (looksLikeText(head, ascii)) return textType(head) + (ascii ? "; charset=us-ascii" : "; charset=utf-8");
  return "application/octet-stream";
}

}  // namespace quorvane::platform
