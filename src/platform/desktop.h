#pragma once
// Handing things to the desktop: opening a URL or file with the user's handler,
// and writing text to the clipboard without a window of our own.

#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

// Opens a URL or an absolute path. When QUORVANE_OPEN_COMMAND is set, that program
// receives it unchanged as its single argument; otherwise the desktop's default
// handler opens it, a "file://" URL as the exact path after the scheme (see
// OpenTargetFromURL, which also decides what is refused).
Status OpenWithDefaultHandler(std::string_view url);

// Places `text` on the desktop clipboard through a helper program; fails when
// there is no display.
Status SetClipboardTextWithoutWindow(std::string_view text);

}  // namespace quorvane::platform
