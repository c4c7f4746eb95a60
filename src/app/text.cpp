/*
 * Strips ASCII white space from both ends by narrowing the view, so the result shares the caller's
 * buffer.
 */
#include "app/text.h"

namespace quorvane::app {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace quorvane::app
