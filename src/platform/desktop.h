#pragma once
// Handing things to the desktop: opening a URL or file with the user's handler.

#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

// Opens a URL or an absolute path. When QUORVANE_OPEN_COMMAND is set, that program
// receives it unchanged as its single argument; otherwise the desktop's default
// handler opens it, a "file://" URL as the exact path after the scheme (see
// OpenTargetFromURL, which also decides what is refused).
Status OpenWithDefaultHandler(std::string_view url);

// The OS's part of it: hands an accepted target (a URL, or the path a "file://" URL
// names) to the desktop's default handler.
Status OpenWithDesktop(const std::string& target);

}  // namespace quorvane::platform
