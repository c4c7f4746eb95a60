// Image headers and file text come from any file on the disk: reading dimensions
// must stay inside the bytes, and cleaned text must be valid UTF-8 that cleaning
// leaves alone. Wildcard patterns come from the page: matching must not fail on any.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/file_preview.h"
#include "app/quick_actions.h"
#include "common/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::app;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto image = readImageSize(bytes)) {
    if (image->width <= 0 || image->height <= 0) std::abort();
  }
  std::string clean = quorvane::DropInvalidUTF8(bytes);
  if (quorvane::DropInvalidUTF8(clean) != clean) std::abort();
  size_t cut = bytes.find('\n');
  if (cut != std::string_view::npos) {
    for (const auto& style : {quorvane::indexer::PathStyle::Posix(), quorvane::indexer::PathStyle::Windows()}) {
      (void)matchWildcard(bytes.substr(0, cut), bytes.substr(cut + 1), style);
    }
  }
  return 0;
}
