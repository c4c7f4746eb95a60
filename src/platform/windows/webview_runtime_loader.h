#pragma once
// WebView2Loader.dll, the SDK's small library that finds the installed WebView2
// Runtime and starts it. It ships beside quorvane.exe and is loaded from there by
// its full path only: a DLL of that name in the working folder, on PATH or anywhere
// else the system's search would look is never loaded. The program does not import
// it, so it starts without it (and then runs in the browser).

#include <windows.h>

#include <WebView2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

inline constexpr const wchar_t* kWebView2LoaderName = L"WebView2Loader.dll";

// What a user does when the runtime is missing or fails to start.
inline constexpr std::string_view kInstallWebView2Runtime =
    "install the WebView2 Runtime (https://go.microsoft.com/fwlink/p/?LinkId=2124703) and start Quorvane again";

// CreateCoreWebView2EnvironmentWithOptions with the browser folder and the options
// left to the runtime: makes the environment for `userDataFolder` and hands it to
// `completed`, on the calling thread's message loop.
using CreateWebViewEnvironment = std::function<HRESULT(
    const wchar_t* userDataFolder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed)>;

struct WebView2Loader {
  HMODULE module = nullptr;  // loaded for the life of the program
  CreateWebViewEnvironment createEnvironment;
  // The installed runtime's version ("120.0.2210.91"), or why there is none.
  std::function<Expected<std::string>()> runtimeVersion;
};

// Loads `folder`\WebView2Loader.dll. Fails, naming the file, when it is missing or
// lacks the functions the window needs.
Expected<WebView2Loader> LoadWebView2Loader(const std::filesystem::path& folder);

}  // namespace quorvane::platform
