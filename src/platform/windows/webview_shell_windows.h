#pragma once
// The launcher window on Windows: a popup host window (no frame, not in the
// taskbar, always on top, per-monitor DPI aware, with the acrylic backdrop where
// Windows has one) filled by a WebView2 controller with a transparent background.
//
// The page comes from the embedded files on a private origin, through
// WebResourceRequested, with the same Content-Security-Policy as in the other
// shells; navigation to any other origin is cancelled and new windows open in the
// default browser. The page posts {kind:"call"|"shell", id, method|op, args} with
// chrome.webview.postMessage; only messages from the page's own origin are taken.
// Each runs on a thread of its own and its envelope comes back through
// PostWebMessageAsJson as {"id": id, "result": …} or {"id": id, "error": "…"};
// events come the same way as {"event": name, "payload": …}.
//
// Everything that touches the window or the web view runs on the window thread, a
// COM single-threaded apartment with its own message loop; the ShellContext methods
// hand their work to it from any thread.

#include <filesystem>
#include <string_view>

#include "platform/shell.h"
#include "platform/windows/webview_runtime_loader.h"

namespace quorvane::platform {

// The launcher window's class, for finding it (FindWindowW) by class and title.
inline constexpr const wchar_t* kLauncherWindowClass = L"QuorvaneLauncherWindow";

// The page's origin. The name is reserved never to resolve: the web view asks us
// for every file on it, and nothing on a network can answer in our place.
inline constexpr std::wstring_view kPageOrigin = L"https://quorvane.invalid";

// What the window needs of the WebView2 Runtime.
struct WebViewRuntime {
  CreateWebViewEnvironment createEnvironment;
  std::filesystem::path userDataFolder;
};

// RunWindowShell's contract, with the runtime given: fails with ErrNoWebView when
// the environment or the controller cannot be made, before Startup.
Status RunWebViewShell(ShellHost& host, const WindowOptions& window, EmbeddedFiles files, WebViewRuntime runtime);

}  // namespace quorvane::platform
