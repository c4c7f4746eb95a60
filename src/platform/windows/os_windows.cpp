#include "platform/os.h"

#include <cstdlib>

#include "platform/windows/win_text.h"

namespace quorvane::platform {

std::string_view OSName() { return "windows"; }

// Every interactive Windows session has a desktop; the backends find out
// themselves when theirs is missing (a service session).
Status DesktopSession() { return {}; }

// The wide environment: the narrow one is in the ANSI code page.
std::optional<std::string> EnvironmentVariable(std::string_view name) {
  const wchar_t* value = ::_wgetenv(win::Widen(name).c_str());
  if (value == nullptr) return std::nullopt;
  return win::Narrow(value);
}

}  // namespace quorvane::platform
