// A WebView2Loader.dll of the tests, planted where the real one must never be
// looked for (the working folder, PATH). It has the loader's two functions; as on
// a machine without the runtime, it finds none.
#include <windows.h>

#include <WebView2.h>

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  *version = nullptr;
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) {
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
