/*
 * Chooses how Ctrl+Space is obtained: the portal when WAYLAND_DISPLAY is set and not empty,
 * otherwise an X11 grab.
 */
#include <cstdlib>

#include "platform/linux/hotkey_linux.h"

namespace quorvane::platform {

bool IsWaylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0';
}

Expected<std::unique_ptr<HotkeySource>> GrabCtrlSpace() {
  return IsWaylandSession() ? BindCtrlSpacePortal() : GrabCtrlSpaceX11();
}

}  // namespace quorvane::platform
