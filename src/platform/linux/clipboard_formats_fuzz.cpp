// Every clipboard target is written by another program: the file list and the
// image header checks must stay inside the bytes, what they return must be within
// the limits, the Latin-1 conversions must be exact inverses, and a whole offer whose
// every format holds the bytes must come out as valid UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "platform/linux/clipboard_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::platform::clipformats;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string& path : ParseURIList(bytes, "fuzzhost")) {
    if (path.empty() || path.front() != '/' || quorvane::SanitizeUTF8(path) != path) std::abort();
    if (path.find('\0') != std::string::npos) std::abort();
  }
  if (auto png = PNGSize(bytes)) {
    if (png->width < 1 || png->height < 1 || png->width > kMaxImageSide || png->height > kMaxImageSide) std::abort();
    if (static_cast<long long>(png->width) * png->height > kMaxImagePixels) std::abort();
  }
  std::string utf8 = Latin1ToUTF8(bytes);
  if (quorvane::SanitizeUTF8(utf8) != utf8 || UTF8ToLatin1(utf8) != bytes) std::abort();
  const std::set<std::string> offered = {"text/plain", "text/rtf", "text/uri-list", "image/png"};
  auto offer =
      ReadOffered(offered, [&](std::string_view, size_t maxBytes) -> quorvane::Expected<std::optional<std::string>> {
        return std::string(bytes.substr(0, maxBytes));
      });
  if (offer &&
      (quorvane::SanitizeUTF8(offer->text) != offer->text || quorvane::SanitizeUTF8(offer->rtf) != offer->rtf)) {
    std::abort();
  }
  return 0;
}
