#pragma once
// The two ways Ctrl+Space reaches the launcher on Linux. An X11 grab only sees keys
// typed into X11 windows, so on a Wayland session the key goes through the
// desktop's GlobalShortcuts portal instead.

#include <memory>

#include "common/error.h"
#include "platform/hotkey_source.h"

namespace quorvane::platform {

// The session is a Wayland one (WAYLAND_DISPLAY is set), whether or not X11
// programs can run in it too.
bool IsWaylandSession();

// Ctrl+Space as a passive grab on the X11 root window.
Expected<std::unique_ptr<HotkeySource>> GrabCtrlSpaceX11();

// Ctrl+Space bound through org.freedesktop.portal.GlobalShortcuts on the session
// bus. Fails, saying how to bind a key to the program by hand, when the desktop
// offers no such portal.
Expected<std::unique_ptr<HotkeySource>> BindCtrlSpacePortal();

}  // namespace quorvane::platform
