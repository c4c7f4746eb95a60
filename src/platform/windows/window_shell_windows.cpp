// Windows has no window shell yet: the SDK of its embedded browser control is
// packaged neither by Debian nor by npm, so nothing of that window can be built or
// tested here. The browser shell is the Windows interface until then.
#include "platform/shell.h"

namespace quorvane::platform {

Status RunWindowShell(ShellHost&, const WindowOptions&, EmbeddedFiles) {
  return Fail(
      "no window shell on Windows yet: the browser shell is the Windows interface (leave QUORVANE_SHELL unset to "
      "open it in the default browser, or set QUORVANE_SHELL=browser)");
}

}  // namespace quorvane::platform
