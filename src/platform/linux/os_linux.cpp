/*
 * Answers questions about the Linux host from fixed values and the process environment.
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

std::optional<std::string> EnvironmentVariable(std::string_view name) {
  // getenv needs a terminated string, which a string_view may not be. A variable set to nothing
  // gives an empty string, not nullopt.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace quorvane::platform
