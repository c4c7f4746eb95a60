/*
 * Loads the WebView2 loader DLL from a given folder at run time and wraps two of its exports as
 * callables. LoadWebView2Loader checks the path, loads the module and looks up both functions
 * before it fills in a WebView2Loader. The callables then start the creation of an environment or
 * ask for the installed runtime's version.
 */
#include "platform/windows/webview_runtime_loader.h"

#include "platform/windows/com_callback.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using GetAvailableBrowserVersionString = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

template <class F>
F function(HMODULE module, const char* name) {
  // GetProcAddress answers a generic pointer; the SDK's header gives the real type.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

Expected<WebView2Loader> LoadWebView2Loader(const std::filesystem::path& folder) {
  std::filesystem::path file = folder / kWebView2LoaderName;
  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR works only with a full path, so a relative folder is refused
  // before loading.
  if (!file.is_absolute()) return Fail("the WebView2 loader must be named by a full path: " + win::PathText(file));
  // The loader's own imports come from the system folder, never from the working
  // folder or PATH.
  HMODULE module =
      LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return std::unexpected(win::LastError("load " + win::PathText(file)));
  auto create = function<CreateEnvironmentWithOptions>(module, "CreateCoreWebView2EnvironmentWithOptions");
  auto version = function<GetAvailableBrowserVersionString>(module, "GetAvailableCoreWebView2BrowserVersionString");
  // Both exports are required; if either is missing, the module is released here, as no
  // WebView2Loader will carry it.
  if (create == nullptr || version == nullptr) {
    FreeLibrary(module);
    return Fail(win::PathText(file) + " is not the WebView2 loader: it lacks CreateCoreWebView2EnvironmentWithOptions");
  }
  WebView2Loader loader;
  // Both callables below jump into this module, so it must stay loaded for as long as either may
  // be called.
  loader.module = module;
  loader.createEnvironment = [create](const wchar_t* userDataFolder,
                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
    // The null browser folder and options select the installed runtime with default settings, the
    // same one runtimeVersion asks about.
    return create(nullptr, userDataFolder, nullptr, completed);
  };
  loader.runtimeVersion = [version]() -> Expected<std::string> {
    LPWSTR text = nullptr;
    HRESULT hr = version(nullptr, &text);
    std::wstring found = win::TakeCoString(text);
    // Without a runtime the loader answers "file not found" and no version.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || (SUCCEEDED(hr) && found.empty())) {
      return Fail("the WebView2 Runtime is not installed");
    }
    if (FAILED(hr)) return std::unexpected(win::WindowsError("find the WebView2 Runtime", static_cast<DWORD>(hr)));
    return win::Narrow(found);
  };
  return loader;
}

}  // namespace quorvane::platform
