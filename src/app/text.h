#pragma once
// Small text helpers of the application.

#include <string_view>

namespace quorvane::app {

// `s` without leading and trailing white space (space, tab, CR, LF, VT, FF).
std::string_view TrimSpace(std::string_view s);

}  // namespace quorvane::app
