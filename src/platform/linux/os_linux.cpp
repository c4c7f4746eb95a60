/*
 * Answers questions about the platform and desktop; a session counts as present when DISPLAY or
 * WAYLAND_DISPLAY is non-empty, without contacting a display server.
 */
#include "platform/os.h"

#include <cstdlib>

namespace quorvane::platform {

std::string_view OSName() { return "linux"; }

bool HasWindowShell() { return true; }

Status DesktopSession() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* display = std::getenv(name);
    if (display != nullptr && *display != '\0') return {};
  }
  return Fail("no X display: DISPLAY is not set");
}

}  // namespace quorvane::platform
