#pragma once
// Handing things to the desktop: opening a URL or file with the user's handler,
// and writing text to the clipboard without a window of our own.

#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

// Opens `target` (a URL, or an absolute path) with the program named by
// QUORVANE_OPEN_COMMAND when that is set — it receives the target as its single
// argument — and otherwise with the desktop's default handler.
Status OpenWithDefaultHandler(std::string_view target);

// Places `text` on the desktop clipboard through a helper program; fails when
// there is no display.
Status SetClipboardTextWithoutWindow(std::string_view text);

}  // namespace quorvane::platform
