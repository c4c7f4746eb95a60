#pragma once
// Which OS this build runs on, for the few answers that name it (the page's
// "Platform" operation, the assistant's gateway) and for choosing the host's path
// style. Never a reason for #if in the core.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

// "linux" or "windows": the names the page and the gateway know platforms by.
std::string_view OSName();

// Whether this build has a window shell. A Windows build made without the WebView2
// SDK has none: the browser shell, opened in the user's default browser, is then its
// interface.
bool HasWindowShell();

// Whether the desktop session that the window shell, the hotkey and clipboard
// capture need is there: on Linux an X11 display or a Wayland compositor (DISPLAY or
// WAYLAND_DISPLAY set), failing with "no X display: DISPLAY is not set"; always on
// Windows.
Status DesktopSession();

// A variable of the process environment as UTF-8; nullopt when it is not set.
std::optional<std::string> EnvironmentVariable(std::string_view name);

}  // namespace quorvane::platform
