#pragma once
// Stand-ins for the WebView2 Runtime's objects, for the tests of the launcher
// window: they implement the SDK's own interfaces (so the window talks to the very
// vtables the runtime has), record what the window asks of them, and let a test
// raise the web view's events as the runtime would, on the window thread.
//
// A FakeEnvironment hands out one FakeController, whose FakeWebView keeps the
// handlers the window registered. Methods the window never calls answer E_NOTIMPL:
// each stand-in derives from the base that scripts/webview2-stubs writes at build
// time from the restored SDK's header.

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/com_callback.h"
#include "platform/windows/win_text.h"
#include "webview2_stubs.h"

namespace quorvane::platform::testing {

using win::ComPtr;

inline LPWSTR CoString(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

// Hands out a new reference to `object` as its interface I.
template <class T, class I>
HRESULT GiveOut(const ComPtr<T>& object, I** out) {
  *out = object.Get();
  if (*out != nullptr) (*out)->AddRef();
  return S_OK;
}

template <class T, class... Args>
ComPtr<T> MakeFake(Args&&... args) {
  ComPtr<T> out;
  out.Attach(new T(std::forward<Args>(args)...));
  return out;
}

class FakeResponse final : public ICoreWebView2WebResourceResponseStub {
 public:
  FakeResponse(IStream* content, int status, std::wstring headers)
      : ICoreWebView2WebResourceResponseStub({&IID_ICoreWebView2WebResourceResponse}),
        content(content),
        status(status),
        headers(std::move(headers)) {}

  // The body, read whole.
  std::string Body() const {
    std::string out;
    if (!content) return out;
    LARGE_INTEGER start{};
    content->Seek(start, STREAM_SEEK_SET, nullptr);
    char buf[4096];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(buf, sizeof buf, &got)) && got > 0) out.append(buf, got);
    return out;
  }

  ComPtr<IStream> content;
  int status;
  std::wstring headers;
};

// A stand-in of interface `Stub` that answers get_Uri with the address it was made with.
template <class Stub>
class WithUri : public Stub {
 public:
  WithUri(const IID& iid, std::wstring uri) : Stub({&iid}), uri_(std::move(uri)) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = CoString(uri_);
    return S_OK;
  }

 private:
  std::wstring uri_;
};

class FakeRequest final : public WithUri<ICoreWebView2WebResourceRequestStub> {
 public:
  explicit FakeRequest(std::wstring uri) : WithUri(IID_ICoreWebView2WebResourceRequest, std::move(uri)) {}

  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = CoString(L"GET");
    return S_OK;
  }
};

class FakeResourceRequestedArgs final : public ICoreWebView2WebResourceRequestedEventArgsStub {
 public:
  explicit FakeResourceRequestedArgs(std::wstring uri)
      : ICoreWebView2WebResourceRequestedEventArgsStub({&IID_ICoreWebView2WebResourceRequestedEventArgs}),
        request_(MakeFake<FakeRequest>(std::move(uri))) {}

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return GiveOut(request_, request);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    response = static_cast<FakeResponse*>(r);  // only FakeEnvironment makes responses
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }

  ComPtr<FakeResponse> response;

 private:
  ComPtr<FakeRequest> request_;
};

class FakeMessageArgs final : public ICoreWebView2WebMessageReceivedEventArgsStub {
 public:
  FakeMessageArgs(std::wstring source, std::wstring json)
      : ICoreWebView2WebMessageReceivedEventArgsStub({&IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source_(std::move(source)),
        json_(std::move(json)) {}

  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    *value = CoString(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    *value = CoString(json_);
    return S_OK;
  }

 private:
  std::wstring source_, json_;
};

class FakeNavigationArgs final : public WithUri<ICoreWebView2NavigationStartingEventArgsStub> {
 public:
  explicit FakeNavigationArgs(std::wstring uri)
      : WithUri(IID_ICoreWebView2NavigationStartingEventArgs, std::move(uri)) {}

  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancelled = value != FALSE;
    return S_OK;
  }

  bool cancelled = false;
};

class FakeNewWindowArgs final : public WithUri<ICoreWebView2NewWindowRequestedEventArgsStub> {
 public:
  explicit FakeNewWindowArgs(std::wstring uri)
      : WithUri(IID_ICoreWebView2NewWindowRequestedEventArgs, std::move(uri)) {}

  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value != FALSE;
    return S_OK;
  }

  bool handled = false;
};

// The settings as the window left them; unset ones are absent.
class FakeSettings final : public ICoreWebView2SettingsStub {
 public:
  FakeSettings() : ICoreWebView2SettingsStub({&IID_ICoreWebView2Settings}) {}

  std::optional<bool> Get(std::string_view name) {
    std::lock_guard lock(mu_);
    for (const auto& [n, v] : values_) {
      if (n == name) return v;
    }
    return std::nullopt;
  }

  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return set("IsScriptEnabled", v); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return set("IsWebMessageEnabled", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override {
    return set("AreDefaultScriptDialogsEnabled", v);
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set("IsStatusBarEnabled", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set("AreDevToolsEnabled", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return set("AreDefaultContextMenusEnabled", v);
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override { return set("AreHostObjectsAllowed", v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set("IsZoomControlEnabled", v); }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) override {
    return set("IsBuiltInErrorPageEnabled", v);
  }

 private:
  HRESULT set(std::string name, BOOL v) {
    std::lock_guard lock(mu_);
    values_.emplace_back(std::move(name), v != FALSE);
    return S_OK;
  }

  std::mutex mu_;
  std::vector<std::pair<std::string, bool>> values_;  // guarded by mu_
};

class FakeWebView final : public ICoreWebView2Stub {
 public:
  FakeWebView() : ICoreWebView2Stub({&IID_ICoreWebView2}), settings(MakeFake<FakeSettings>()) {}

  // What the window posted to the page, as JSON text, oldest first.
  std::vector<std::string> Posted() {
    std::lock_guard lock(mu_);
    return posted_;
  }
  std::vector<std::wstring> Navigated() {
    std::lock_guard lock(mu_);
    return navigated_;
  }
  std::vector<std::wstring> Filters() {
    std::lock_guard lock(mu_);
    return filters_;
  }

  // The handlers the window registered; raised by the test on the window thread.
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> resourceRequested;
  ComPtr<ICoreWebView2NavigationStartingEventHandler> navigationStarting;
  ComPtr<ICoreWebView2NavigationStartingEventHandler> frameNavigationStarting;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> newWindowRequested;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> webMessageReceived;
  ComPtr<FakeSettings> settings;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override { return GiveOut(settings, out); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    std::lock_guard lock(mu_);
    navigated_.emplace_back(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    std::lock_guard lock(mu_);
    posted_.push_back(win::Narrow(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    std::lock_guard lock(mu_);
    filters_.push_back(std::wstring(uri) + (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ? L" (all)" : L""));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken*) override {
    resourceRequested = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken*) override {
    navigationStarting = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                        EventRegistrationToken*) override {
    frameNavigationStarting = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken*) override {
    newWindowRequested = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken*) override {
    webMessageReceived = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*,
                                              EventRegistrationToken*) override {
    return S_OK;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> posted_;      // guarded by mu_
  std::vector<std::wstring> navigated_;  // guarded by mu_
  std::vector<std::wstring> filters_;    // guarded by mu_
};

// Made on the window thread, as the runtime makes its controller. It keeps a
// message-only window of that thread, through which a test runs code there.
class FakeController final : public ICoreWebView2Controller2Stub {
 public:
  struct State {
    HWND parent = nullptr;
    RECT bounds{};
    bool visible = true;
    int focusMoves = 0;  // programmatic ones
    std::optional<COREWEBVIEW2_COLOR> background;
    bool closed = false;
  };

  explicit FakeController(HWND parent)
      : ICoreWebView2Controller2Stub({&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2}),
        webview(MakeFake<FakeWebView>()) {
    state_.parent = parent;
    static const ATOM cls = [] {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = [](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg != WM_APP) return DefWindowProcW(w, msg, wp, lp);
        (*reinterpret_cast<const std::function<void()>*>(lp))();
        return 0;
      };
      c.hInstance = GetModuleHandleW(nullptr);
      c.lpszClassName = L"QuorvaneFakeWebViewRunner";
      return RegisterClassExW(&c);
    }();
    runner_ = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(cls)), L"", 0, 0, 0, 0, 0,
                              HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  }

  // Runs `f` on the window thread and waits for it: how the runtime raises events.
  void OnWindowThread(const std::function<void()>& f) {
    SendMessageW(runner_, WM_APP, 0, reinterpret_cast<LPARAM>(&f));
  }

  State Get() {
    std::lock_guard lock(mu_);
    return state_;
  }

  ComPtr<FakeWebView> webview;

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override { return GiveOut(webview, out); }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    return change([&](State& s) { s.bounds = bounds; });
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = Get().bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    return change([&](State& s) { s.visible = v; });
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
    *v = Get().visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    return change([&](State& s) { s.focusMoves += reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC; });
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    return change([&](State& s) { s.background = c; });
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  // The window closes its web view on the window thread, where the runner lives.
  HRESULT STDMETHODCALLTYPE Close() override {
    if (runner_ != nullptr) DestroyWindow(runner_);
    runner_ = nullptr;
    return change([](State& s) { s.closed = true; });
  }

 private:
  template <class F>
  HRESULT change(F f) {
    std::lock_guard lock(mu_);
    f(state_);
    return S_OK;
  }

  HWND runner_ = nullptr;
  std::mutex mu_;
  State state_;  // guarded by mu_
};

// The environment: a controller on request, or the failure it was told to give.
class FakeEnvironment final : public ICoreWebView2EnvironmentStub {
 public:
  explicit FakeEnvironment(HRESULT controllerResult = S_OK)
      : ICoreWebView2EnvironmentStub({&IID_ICoreWebView2Environment}), controllerResult_(controllerResult) {}

  // The controller handed out; null until the window asked for it.
  ComPtr<FakeController> Controller() {
    std::lock_guard lock(mu_);
    return controller_;
  }

  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    if (FAILED(controllerResult_)) return done->Invoke(controllerResult_, nullptr);
    auto made = MakeFake<FakeController>(parent);
    {
      std::lock_guard lock(mu_);
      controller_ = made;
    }
    return done->Invoke(S_OK, made.Get());
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    *response = new FakeResponse(content, status, headers != nullptr ? headers : L"");
    return S_OK;
  }

 private:
  HRESULT controllerResult_;
  std::mutex mu_;
  ComPtr<FakeController> controller_;  // guarded by mu_
};

}  // namespace quorvane::platform::testing
