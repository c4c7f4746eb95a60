/*
 * Both conversions view the same bytes as char or char8_t, with an explicit length, so
 * std::filesystem takes them as UTF-8.
 */
#include "common/path_text.h"

namespace quorvane {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace quorvane
