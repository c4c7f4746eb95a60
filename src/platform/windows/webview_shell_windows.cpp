#include "platform/windows/webview_shell_windows.h"

#include <windows.h>

#include <dwmapi.h>
#include <shlwapi.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/thread_annotations.h"
#include "platform/clipboard_source.h"
#include "platform/desktop.h"
#include "platform/desktop_shell_context.h"
#include "platform/window_placement.h"
#include "platform/windows/com_callback.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

using win::ComPtr;
using win::MakeCallback;
using win::Narrow;
using win::QueryAs;
using win::TakeCoString;
using win::Widen;

// Runs the window thread's queue of work handed over from other threads.
constexpr UINT kRunQueued = WM_APP + 1;

// Newer than MinGW's dwmapi.h: DWMWA_SYSTEMBACKDROP_TYPE and DWMSBT_TRANSIENTWINDOW
// (acrylic), offered from Windows 11 22H2 on.
constexpr DWORD kDwmSystemBackdropType = 38;
constexpr int kDwmBackdropAcrylic = 3;

// The window that Ctrl+C in the console closes.
std::atomic<HWND> gConsoleWindow = nullptr;

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (HWND w = gConsoleWindow.load()) {
    log::Printf("Termination signal received, shutting down");
    PostMessageW(w, WM_CLOSE, 0, 0);
    return TRUE;
  }
  return FALSE;
}

ScreenRect screenRect(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

ScreenRect workAreaOf(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) {
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  return screenRect(info.rcWork);
}

// The work area of the monitor under the pointer; the primary one without a pointer.
ScreenRect pointerWorkArea() {
  POINT p{};
  if (!GetCursorPos(&p)) return workAreaOf(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  return workAreaOf(MonitorFromPoint(p, MONITOR_DEFAULTTOPRIMARY));
}

// The page's sizes are device-independent pixels; the window's are the monitor's.
int scaled(int dips, UINT dpi) { return MulDiv(dips, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

bool onPageOrigin(std::wstring_view uri) {
  return uri.size() > kPageOrigin.size() && uri.starts_with(kPageOrigin) && uri[kPageOrigin.size()] == L'/';
}

// What a new window of the page may open in the default browser: web pages and mail.
bool openableInBrowser(std::string_view url) {
  for (std::string_view scheme : {"https://", "http://", "mailto:"}) {
    if (url.size() > scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
          return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        })) {
      return true;
    }
  }
  return false;
}

std::wstring responseHeaders(const EmbeddedFile& file) {
  return Widen(
      fmt::format("Content-Type: {}\r\nContent-Security-Policy: {}\r\nX-Content-Type-Options: nosniff\r\n"
                  "Referrer-Policy: no-referrer\r\nCache-Control: no-cache",
                  ContentTypeFor(file.path), kContentSecurityPolicy));
}

class WebViewShell final : public DesktopShellContext, public std::enable_shared_from_this<WebViewShell> {
 public:
  WebViewShell(ShellHost& host, const WindowOptions& options, EmbeddedFiles files, WebViewRuntime runtime)
      : host_(host), options_(options), files_(files), runtime_(std::move(runtime)) {
    state_ = WindowState{false, options.width, options.height, options.alwaysOnTop};
  }

  // On the window thread, for the life of the window.
  Status Run() {
    HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(co)) return Fail(win::WindowsError("start COM on the window thread", static_cast<DWORD>(co)));
    Status result = runInApartment();
    CoUninitialize();
    return result;
  }

  // ShellContext
  void Emit(std::string_view name, const OrderedJson& payload) override {
    post(OrderedJson{{"event", name}, {"payload", payload}});
  }
  void WindowSetSize(int width, int height) override {
    update("WindowSetSize", OrderedJson::array({width, height}), [&](WindowState& s) {
      s.width = width;
      s.height = height;
    });
    onWindowThread([width, height](WebViewShell& self) { self.resize(width, height); });
  }
  void WindowShow() override {
    update("WindowShow", OrderedJson::array(), [](WindowState& s) { s.visible = true; });
    onWindowThread([](WebViewShell& self) { self.show(); });
  }
  void WindowHide() override {
    update("WindowHide", OrderedJson::array(), [](WindowState& s) { s.visible = false; });
    onWindowThread([](WebViewShell& self) {
      ShowWindow(self.window_, SW_HIDE);
      if (self.controller_) self.controller_->put_IsVisible(FALSE);
    });
  }
  void WindowSetAlwaysOnTop(bool onTop) override {
    update("WindowSetAlwaysOnTop", OrderedJson::array({onTop}), [&](WindowState& s) { s.alwaysOnTop = onTop; });
    onWindowThread([onTop](WebViewShell& self) {
      SetWindowPos(self.window_, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    });
  }
  void WindowStartDrag() override {
    log_.Record("WindowStartDrag", OrderedJson::array());
    // The system's move loop follows the pointer while the button that pressed the
    // page's drag handle stays down.
    onWindowThread([](WebViewShell& self) {
      ReleaseCapture();
      PostMessageW(self.window_, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    });
  }
  WindowState WindowGetState() override {
    MutexLock lock(mu_);
    return state_;
  }
  void Quit() override {
    log_.Record("Quit", OrderedJson::array());
    onWindowThread([](WebViewShell& self) { PostMessageW(self.window_, WM_CLOSE, 0, 0); });
  }

 private:
  Status runInApartment() {
    // Sizes follow each monitor's scale, and the window is rescaled when it moves.
    SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    if (Status st = createWindow(); !st) return st;
    if (Status st = createWebView(); !st) {
      destroyWindow();
      return Fail(fmt::format("{}; {}", st.error().Text(), kInstallWebView2Runtime), ErrNoWebView);
    }
    configureWebView();
    host_.Startup(*this);
    webview_->Navigate((std::wstring(kPageOrigin) + L"/" + Widen(kEntryDocument)).c_str());
    if (!options_.startHidden) WindowShow();
    gConsoleWindow = window_;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }

    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    gConsoleWindow = nullptr;
    shutDown();
    if (controller_) controller_->Close();
    webview_.Reset();
    controller_.Reset();
    environment_.Reset();
    destroyWindow();
    return {};
  }

  // Window thread only: the application's orderly shutdown, once, after which
  // nothing more reaches the window.
  void shutDown() {
    {
      MutexLock lock(mu_);
      if (closed_) return;
      closed_ = true;
      queue_.clear();
    }
    host_.Shutdown();
  }

  Status createWindow() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = windowProc;
    cls.hInstance = instance;
    cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW, in its wide form
    // Black is where the backdrop shows through the extended frame.
    cls.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    cls.lpszClassName = kLauncherWindowClass;
    if (RegisterClassExW(&cls) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return std::unexpected(win::LastError("register the launcher window class"));
    }
    DWORD style = options_.frameless ? WS_POPUP : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    if (options_.resizable) style |= WS_THICKFRAME | (options_.frameless ? 0 : WS_MAXIMIZEBOX);
    DWORD exStyle = WS_EX_TOOLWINDOW | (options_.alwaysOnTop ? WS_EX_TOPMOST : 0);
    window_ = CreateWindowExW(exStyle, kLauncherWindowClass, Widen(options_.title).c_str(), style, 0, 0, options_.width,
                              options_.height, nullptr, nullptr, instance, this);
    if (window_ == nullptr) return std::unexpected(win::LastError("create the launcher window"));
    useBackdrop();
    placeOnPointerMonitor();
    return {};
  }

  // Transparent where the page is: the system's acrylic behind it where Windows
  // offers one; elsewhere the attribute is refused and the page's own background shows.
  void useBackdrop() {
    MARGINS whole{-1, -1, -1, -1};
    DwmExtendFrameIntoClientArea(window_, &whole);
    int acrylic = kDwmBackdropAcrylic;
    DwmSetWindowAttribute(window_, kDwmSystemBackdropType, &acrylic, sizeof acrylic);
  }

  void destroyWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
    window_ = nullptr;
  }

  // Runs the window's messages until `done` holds; false when the loop was asked to end first.
  template <class Done>
  bool pumpUntil(Done done) {
    MSG msg;
    while (!done()) {
      BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got <= 0) {
        if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return true;
  }

  // One asynchronous creation of the runtime's: `start` hands the completion handler
  // to the runtime, and the window's messages are pumped until it has answered. The
  // result is shared with the handler, which may still be called after the wait gave
  // up. Fails as `what` when the runtime refuses or makes nothing.
  template <class Handler, class T, class Start>
  Expected<ComPtr<T>> created(const IID& handlerId, const char* what, const Start& start) {
    struct Completion {
      std::optional<HRESULT> result;
      ComPtr<T> object;
    };
    auto done = std::make_shared<Completion>();
    auto handler = MakeCallback<Handler>(handlerId, [done](HRESULT hr, T* made) {
      done->result = hr;
      done->object = made;
      return S_OK;
    });
    HRESULT hr = start(handler.Get());
    if (FAILED(hr)) return std::unexpected(win::WindowsError(what, static_cast<DWORD>(hr)));
    if (!pumpUntil([&] { return done->result.has_value(); })) return Fail("the launcher window closed while starting");
    if (FAILED(*done->result) || !done->object) {
      return std::unexpected(win::WindowsError(what, static_cast<DWORD>(*done->result)));
    }
    return done->object;
  }

  Status createWebView() {
    std::wstring folder = runtime_.userDataFolder.wstring();
    auto env = created<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, "start the WebView2 Runtime",
        [&](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
          return runtime_.createEnvironment(folder.empty() ? nullptr : folder.c_str(), handler);
        });
    if (!env) return Fail(env.error());
    environment_ = *env;
    auto ctl = created<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, "create the web view",
        [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
          return environment_->CreateCoreWebView2Controller(window_, handler);
        });
    if (!ctl) return Fail(ctl.error());
    controller_ = *ctl;
    if (FAILED(controller_->get_CoreWebView2(&webview_)) || !webview_) return Fail("the web view has no page view");
    return {};
  }

  void configureWebView() {
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(&settings)) && settings) {
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_AreDefaultContextMenusEnabled(FALSE);  // the page draws its own menus
      settings->put_IsZoomControlEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_IsWebMessageEnabled(TRUE);
      // Reload, find, print and the like are the browser's keys, not the launcher's.
      if (auto keys = QueryAs<ICoreWebView2Settings3>(settings, IID_ICoreWebView2Settings3)) {
        keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
      }
      if (auto pinch = QueryAs<ICoreWebView2Settings5>(settings, IID_ICoreWebView2Settings5)) {
        pinch->put_IsPinchZoomEnabled(FALSE);
      }
    }
    // The runtime takes only fully opaque or fully transparent backgrounds.
    if (auto background = QueryAs<ICoreWebView2Controller2>(controller_, IID_ICoreWebView2Controller2)) {
      background->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{static_cast<BYTE>(options_.alpha == 0 ? 0 : 255),
                                                                options_.red, options_.green, options_.blue});
    }
    fitWebView();

    EventRegistrationToken token{};
    std::wstring filter = std::wstring(kPageOrigin) + L"/*";
    webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    webview_->add_WebResourceRequested(
        MakeCallback<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return servePage(args); })
            .Get(),
        &token);
    auto stayOnPage = MakeCallback<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          LPWSTR uri = nullptr;
          args->get_Uri(&uri);
          if (!onPageOrigin(TakeCoString(uri))) args->put_Cancel(TRUE);
          return S_OK;
        });
    webview_->add_NavigationStarting(stayOnPage.Get(), &token);
    webview_->add_FrameNavigationStarting(stayOnPage.Get(), &token);
    webview_->add_NewWindowRequested(
        MakeCallback<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              args->put_Handled(TRUE);
              LPWSTR uri = nullptr;
              args->get_Uri(&uri);
              std::string url = Narrow(TakeCoString(uri));
              if (!openableInBrowser(url)) {
                log::Printf("The page asked for a new window on {}; only web and mail links open", log::Quote(url));
              } else if (Status st = BrowserOpenURL(url); !st) {
                log::Printf("Warning: cannot open {}: {}", url, st.error());
              }
              return S_OK;
            })
            .Get(),
        &token);
    webview_->add_WebMessageReceived(
        MakeCallback<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return receive(args); })
            .Get(),
        &token);
    webview_->add_ProcessFailed(MakeCallback<ICoreWebView2ProcessFailedEventHandler>(
                                    IID_ICoreWebView2ProcessFailedEventHandler,
                                    [](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                      COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                                      args->get_ProcessFailedKind(&kind);
                                      log::Printf("The page's web process failed (kind {})", static_cast<int>(kind));
                                      return S_OK;
                                    })
                                    .Get(),
                                &token);
  }

  HRESULT servePage(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(&request)) || !request) return S_OK;
    LPWSTR rawUri = nullptr;
    request->get_Uri(&rawUri);
    std::wstring uri = TakeCoString(rawUri);
    const EmbeddedFile* file = nullptr;
    if (onPageOrigin(uri)) {
      std::string path = Narrow(std::wstring_view(uri).substr(kPageOrigin.size()));
      file = FindEmbeddedFile(files_, path.substr(0, path.find_first_of("?#")));
    }
    ComPtr<IStream> content;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (file != nullptr) {
      content.Attach(
          SHCreateMemStream(reinterpret_cast<const BYTE*>(file->data.data()), static_cast<UINT>(file->data.size())));
      environment_->CreateWebResourceResponse(content.Get(), 200, L"OK", responseHeaders(*file).c_str(), &response);
    } else {
      environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"Content-Type: text/plain", &response);
    }
    if (response) args->put_Response(response.Get());
    return S_OK;
  }

  // A message of the page: checked here, run on a thread of its own, answered
  // through the window thread.
  HRESULT receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR rawSource = nullptr;
    args->get_Source(&rawSource);
    std::wstring source = TakeCoString(rawSource);
    if (!onPageOrigin(source)) {
      log::Printf("Warning: refused a bridge message from {}", log::Quote(Narrow(source)));
      return S_OK;
    }
    LPWSTR rawJson = nullptr;
    if (FAILED(args->get_WebMessageAsJson(&rawJson))) return S_OK;
    auto message = ParseBridgeMessage(Narrow(TakeCoString(rawJson)));
    if (!message) {
      log::Printf("Warning: refused a bridge message: {}", message.error());
      return S_OK;
    }
    auto id = message->find("id");
    if (!message->is_object() || id == message->end() || !id->is_number_integer()) {
      log::Printf("Warning: refused a bridge message without a numeric id");
      return S_OK;
    }
    std::int64_t callId = id->get<std::int64_t>();
    std::thread([self = shared_from_this(), message = std::move(*message), callId] {
      OrderedJson answer{{"id", callId}};
      bool closed = false;
      {
        MutexLock lock(self->mu_);
        closed = self->closed_;
      }
      OrderedJson envelope = closed ? OrderedJson{{"error", "the launcher is shutting down"}}
                                    : RunBridgeMessage(self->host_, *self, message);
      for (auto& [key, value] : envelope.items()) answer[key] = std::move(value);
      self->post(answer);
    }).detach();
    return S_OK;
  }

  // Hands a message for the page to the window thread.
  void post(const OrderedJson& message) {
    onWindowThread([text = Widen(DumpCompact(message))](WebViewShell& self) {
      if (self.webview_) self.webview_->PostWebMessageAsJson(text.c_str());
    });
  }

  template <class Change>
  void update(std::string_view op, OrderedJson args, Change change) {
    {
      MutexLock lock(mu_);
      change(state_);
    }
    log_.Record(op, std::move(args));
  }

  void onWindowThread(std::function<void(WebViewShell&)> work) {
    HWND target = nullptr;
    {
      MutexLock lock(mu_);
      if (closed_) return;
      queue_.push_back(std::move(work));
      target = window_;
    }
    PostMessageW(target, kRunQueued, 0, 0);
  }

  void runQueued() {
    std::vector<std::function<void(WebViewShell&)>> work;
    {
      MutexLock lock(mu_);
      work.swap(queue_);
    }
    for (auto& w : work) w(*this);
  }

  // Window thread only, as everything below.
  void placeOnPointerMonitor() {
    ScreenRect area = pointerWorkArea();
    // Moved onto the monitor first, so that its scale is the one asked below.
    SetWindowPos(window_, nullptr, area.x, area.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    UINT dpi = GetDpiForWindow(window_);
    WindowState s = WindowGetState();
    ScreenRect r = PlaceLauncherWindow(area, scaled(s.width, dpi), scaled(s.height, dpi));
    SetWindowPos(window_, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // The list grows downward from the bar; near the bottom of a small screen the
  // window moves up instead of running off it.
  void resize(int width, int height) {
    RECT now{};
    GetWindowRect(window_, &now);
    UINT dpi = GetDpiForWindow(window_);
    ScreenRect r = KeepInsideWorkArea(workAreaOf(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST)),
                                      {now.left, now.top, scaled(width, dpi), scaled(height, dpi)});
    SetWindowPos(window_, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void show() {
    // A hidden window reopens on the monitor the user is working on.
    if (!IsWindowVisible(window_)) placeOnPointerMonitor();
    ShowWindow(window_, SW_SHOW);
    if (WindowGetState().alwaysOnTop) {
      SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    SetForegroundWindow(window_);
    if (controller_) {
      controller_->put_IsVisible(TRUE);
      // Keys typed right after the hotkey go to the page, not to the host window.
      controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
  }

  void fitWebView() {
    if (!controller_) return;
    RECT client{};
    GetClientRect(window_, &client);
    controller_->put_Bounds(client);
  }

  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case kRunQueued:
        runQueued();
        return 0;
      case WM_SIZE:
        fitWebView();
        return 0;
      case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lp);
        ScreenRect r = KeepInsideWorkArea(workAreaOf(MonitorFromRect(suggested, MONITOR_DEFAULTTONEAREST)),
                                          screenRect(*suggested));
        SetWindowPos(window_, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_MOVE:
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        return 0;
      case WM_CLOSE:
        // The window stays until the application has shut down.
        PostQuitMessage(0);
        return 0;
      case WM_ENDSESSION:
        // The session ends (sign-out, shutdown): the process is ended once this
        // returns, so what the application keeps is saved now.
        if (wp) shutDown();
        return 0;
      default:
        return DefWindowProcW(window_, msg, wp, lp);
    }
  }

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* self = static_cast<WebViewShell*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      self->window_ = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<WebViewShell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return DefWindowProcW(hwnd, msg, wp, lp);
    }
    return self->handle(msg, wp, lp);
  }

  ShellHost& host_;
  const WindowOptions options_;
  EmbeddedFiles files_;
  WebViewRuntime runtime_;

  // Window thread only.
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;

  Mutex mu_;
  // Set on the window thread before Startup hands the context out, cleared after
  // closed_ is set; other threads read it under mu_ while closed_ is false.
  HWND window_ = nullptr;
  WindowState state_ QV_GUARDED_BY(mu_);
  bool closed_ QV_GUARDED_BY(mu_) = false;
  std::vector<std::function<void(WebViewShell&)>> queue_ QV_GUARDED_BY(mu_);
};

}  // namespace

Status RunWebViewShell(ShellHost& host, const WindowOptions& window, EmbeddedFiles files, WebViewRuntime runtime) {
  auto shell = std::make_shared<WebViewShell>(host, window, files, std::move(runtime));
  Status result;
  // The window thread is a COM apartment of its own: whatever the caller's thread
  // joined already, the web view gets the single-threaded one it needs.
  std::thread([&] { result = shell->Run(); }).join();
  return result;
}

}  // namespace quorvane::platform
