// A Windows build made without the WebView2 SDK (no dotnet SDK on the build
// machine) has no launcher window: the browser shell stands in for it.
#include "platform/os.h"
#include "platform/shell.h"

namespace quorvane::platform {

bool HasWindowShell() { return false; }

Status RunWindowShell(ShellHost&, const WindowOptions&, EmbeddedFiles) {
  return Fail("this quorvane.exe was built without the WebView2 SDK", ErrNoWebView);
}

}  // namespace quorvane::platform
