// The window shell on Windows: WebView2Loader.dll from beside quorvane.exe, the
// installed WebView2 Runtime, and the launcher window around its web view. Without
// the loader or the runtime the shell fails with ErrNoWebView, saying what to
// install, and the browser shell serves the page instead.
#include "platform/fs.h"
#include "platform/helper_process.h"
#include "platform/os.h"
#include "platform/shell.h"
#include "platform/windows/webview_runtime_loader.h"
#include "platform/windows/webview_shell_windows.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
bool HasWindowShell() { return true; }

Status RunWindowShell(ShellHost& host, const WindowOptions& window, EmbeddedFiles files) {
  auto folder = ProgramDir();
  if (!folder) return Fail("find the WebView2 loader", folder.error());
  auto loader = LoadWebView2Loader(*folder);
  if (!loader) {
    return Fail(fmt::format("{} (reinstall Quorvane: the file belongs beside quorvane.exe)", loader.error().Text()),
                ErrNoWebView);
  }
  auto version = loader->runtimeVersion();
  if (!version) return Fail(fmt::format("{}; {}", version.error().Text(), kInstallWebView2Runtime), ErrNoWebView);

  WebViewRuntime runtime;
  runtime.createEnvironment = loader->createEnvironment;
  // The runtime's default folder is beside the program, where a user may not write.
  if (auto config = ConfigDir()) runtime.userDataFolder = *config / "WebView2";
  // The first frame, before the page has painted, is transparent too.
  if (GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr, 0) == 0) {
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"00000000");
  }
  return RunWebViewShell(host, window, files, std::move(runtime));
}

}  // namespace quorvane::platform
