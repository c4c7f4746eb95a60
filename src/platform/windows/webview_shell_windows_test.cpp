/*
 * Runs the launcher window shell with a real Win32 window and fake WebView2 objects. The fixture
 * gives RunWebViewShell a thread of its own, while the test thread plays the page, the user and
 * Windows: it invokes the handlers the shell registered on the fake web view, sends window
 * messages and calls the ShellContext. Effects show up on other threads, so they are mostly
 * awaited with Eventually before being compared. A test calls Start first, as the window,
 * controller and web view pointers are null until then, and TearDown ends the run and joins the
 * thread. Failures before Startup are tested without the fixture.
 */
#include "platform/windows/webview_shell_windows.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/eventually.h"
#include "platform/hotkey_source.h"
#include "platform/windows/testing/webview_stand_ins.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

using testing::FakeController;
using testing::FakeEnvironment;
using testing::FakeMessageArgs;
using testing::FakeNavigationArgs;
using testing::FakeNewWindowArgs;
using testing::FakeResourceRequestedArgs;
using testing::FakeWebView;
using testing::MakeFake;
using win::ComPtr;
using win::Widen;

constexpr std::wstring_view kPage = L"https://quorvane.invalid/index.html";

const EmbeddedFile kFiles[] = {{"index.html", "<p>page</p>"}, {"js/app.js", "run()"}};

// Adds numbers, or waits in "Slow" until released; records every method it ran.
class RecordingHost : public ShellHost {
 public:
  // Storing the pointer is the signal Start() waits for; it is atomic because the test thread
  // polls it while the shell runs.
  void Startup(ShellContext& ctx) override { ctx_ = &ctx; }
  void Shutdown() override { ++shutdowns; }
  // The name is recorded before the method runs, so Calls() already shows a Slow call that is
  // still waiting. Add with [2,3] returns {"result":5}; nullopt reaches the page as "unknown
  // method".
  std::optional<OrderedJson> Call(std::string_view method, const Json& args) override {
    {
      // The lock has its own scope because Slow locks mu_ again below, and a std::mutex locked
      // twice by one thread deadlocks.
      std::lock_guard lock(mu_);
      calls_.emplace_back(method);
    }
    if (method == "Add") return OrderedJson{{"result", args.at(0).get<int>() + args.at(1).get<int>()}};
    if (method == "Slow") {
      std::unique_lock lock(mu_);
      // Waiting gives up mu_, so other calls can still be recorded and Release() can set the flag.
      // If the flag is already set, this returns at once.
      released_.wait(lock, [&] { return release_; });
      return OrderedJson{{"result", "slow"}};
    }
    return std::nullopt;
  }

  ShellContext* Context() const { return ctx_.load(); }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The flag is never reset: a Slow call that comes after the release does not wait, and a second
  // Release() changes nothing.
  void Release() {
    std::lock_guard lock(mu_);
    release_ = true;
    released_.notify_all();
  }

  // A count rather than a flag, so that a second Shutdown shows as 2 where the tests expect
  // exactly 1.
  std::atomic<int> shutdowns{0};

 private:
  std::atomic<ShellContext*> ctx_{nullptr};
  std::mutex mu_;
  std::condition_variable released_;
  std::vector<std::string> calls_;  // guarded by mu_
  bool release_ = false;            // guarded by mu_
};

// A runtime whose environment is `environment`, made at once.
WebViewRuntime fakeRuntime(ComPtr<FakeEnvironment> environment) {
  WebViewRuntime runtime;
  runtime.createEnvironment = [environment](const wchar_t*,
                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // The completion handler runs inside this call, before it returns, so the shell is completed
    // while still asking for the environment. The user data folder is ignored.
    return done->Invoke(S_OK, environment.Get());
  };
  return runtime;
}

// Start() finds its window by class and title, so each run needs a title that no other window of
// this process has had: qv-window-test-1, then -2.
std::string uniqueTitle() {
  static std::atomic<int> n{0};
  return "qv-window-test-" + std::to_string(++n);
}

RECT windowRect(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r;
}

// Relative to the window itself, with left and top 0, as the web view's bounds are; windowRect is
// in screen coordinates.
RECT clientRect(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  return r;
}

bool sameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

RECT workArea(HWND w) {
  MONITORINFO info{};
  // GetMonitorInfoW fails unless the size is filled in first.
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

LONG_PTR exStyle(HWND w) { return GetWindowLongPtrW(w, GWL_EXSTYLE); }

// The launcher window with fake runtime objects, run as the program runs it.
class WebViewShellTest : public ::testing::Test {
 protected:
  // Returns once the application has its context and the window, controller and web view are
  // found. The title in `options` is replaced by a unique one.
  void Start(WindowOptions options = {}) {
    title_ = uniqueTitle();
    options.title = title_;
    runner_ = std::jthread([this, options, runtime = fakeRuntime(environment_)] {
      // result_ is written before finished_ is set, so whoever sees finished_ true may read
      // result_.
      result_ = RunWebViewShell(host_, options, kFiles, runtime);
      finished_ = true;
    });
    // A shell that fails before Startup never hands over a context; watching finished_ too ends
    // the wait early and lets the next line print the error.
    ASSERT_TRUE(Eventually([&] { return host_.Context() != nullptr || finished_.load(); }));
    ASSERT_NE(host_.Context(), nullptr) << result_.error().Text();
    ctx_ = host_.Context();
    window_ = FindWindowW(kLauncherWindowClass, Widen(title_).c_str());
    ASSERT_NE(window_, nullptr);
    controller_ = environment_->Controller();
    ASSERT_TRUE(controller_);
    webview_ = controller_->webview;
  }

  // Quit is skipped when the run is already over, as in the tests that end it themselves. Release
  // comes before the join so that no call is left waiting in Slow, and result_ is read only after
  // the join. The final checks apply only if Startup was reached.
  void TearDown() override {
    if (ctx_ != nullptr && !finished_) ctx_->Quit();
    host_.Release();
    if (runner_.joinable()) runner_.join();
    if (ctx_ != nullptr) {
      EXPECT_TRUE(result_.has_value()) << result_.error().Text();
      EXPECT_EQ(host_.shutdowns.load(), 1);
    }
  }

  // Sizes given to the shell are in units of 1/96 inch, the window's rectangle in pixels: at 144
  // DPI scaled(700) is 1050. Needs window_ to be set.
  int scaled(int dips) const { return MulDiv(dips, static_cast<int>(GetDpiForWindow(window_)), 96); }

  // The page posts `json` from the document at `source`, as the runtime reports it.
  void pageSends(std::wstring_view source, std::string_view json) {
    auto args = MakeFake<FakeMessageArgs>(std::wstring(source), Widen(json));
    // The handler is invoked on the window thread, where the real runtime raises its events.
    controller_->OnWindowThread([&] { webview_->webMessageReceived->Invoke(webview_.Get(), args.Get()); });
  }

  // The message posted to the page with this id, once it is there.
  std::string replyTo(int id) {
    std::string found;
    // If nothing arrives in time, `found` stays empty and the caller's comparison fails. The text
    // is returned as posted, so callers check the order of its keys too.
    Eventually([&] {
      for (const std::string& text : webview_->Posted()) {
        auto message = ParseJson(text);
        // Events carry no id and are passed over.
        if (!message || !message->is_object() || !message->contains("id")) continue;
        // The type is checked first because get<int>() throws on an id that is a string.
        if ((*message)["id"].is_number_integer() && (*message)["id"].get<int>() == id) found = text;
      }
      return !found.empty();
    });
    return found;
  }

  RecordingHost host_;
  ComPtr<FakeEnvironment> environment_ = MakeFake<FakeEnvironment>();
  std::string title_;
  std::jthread runner_;
  // Written on runner_'s thread; read only after finished_ is true or the thread is joined.
  Status result_;
  std::atomic<bool> finished_{false};
  // Stays null when Startup never ran, which TearDown uses to tell a failed start.
  ShellContext* ctx_ = nullptr;
  HWND window_ = nullptr;
  ComPtr<FakeController> controller_;
  ComPtr<FakeWebView> webview_;
};

TEST_F(WebViewShellTest, OpensAsAFramelessTopmostToolWindowAFifthDownTheMonitor) {
  Start();
  LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME)) << "framed or resizable";
  EXPECT_TRUE(exStyle(window_) & WS_EX_TOPMOST);
  EXPECT_TRUE(exStyle(window_) & WS_EX_TOOLWINDOW) << "a tool window stays out of the taskbar";
  // Awaited, because Start() returns on Startup, which may come before the window is shown.
  EXPECT_TRUE(Eventually([&] { return IsWindowVisible(window_) != FALSE; }));

  RECT r = windowRect(window_);
  RECT area = workArea(window_);
  EXPECT_EQ(r.right - r.left, scaled(700));
  EXPECT_EQ(r.bottom - r.top, scaled(70));
  // Centred across the work area, with the top edge a fifth of the way down: in a 1920 by 1040
  // area at 96 DPI, left is (1920 - 700) / 2 = 610 and top is 1040 / 5 = 208.
  EXPECT_EQ(r.left, area.left + (area.right - area.left - scaled(700)) / 2);
  EXPECT_EQ(r.top, area.top + (area.bottom - area.top) / 5);

  // The web view fills the window, transparent, with the browser's own extras off.
  FakeController::State view = controller_->Get();
  EXPECT_EQ(view.parent, window_);
  EXPECT_TRUE(sameRect(view.bounds, clientRect(window_)));
  ASSERT_TRUE(view.background.has_value());
  // Alpha 0 is fully transparent, which lets the window's backdrop show through the page.
  EXPECT_EQ(view.background->A, 0);
  for (const char* setting :
       {"AreDevToolsEnabled", "AreDefaultContextMenusEnabled", "IsZoomControlEnabled", "IsStatusBarEnabled"}) {
    EXPECT_EQ(webview_->settings->Get(setting), std::optional<bool>(false)) << setting;
  }
  WindowState state = ctx_->WindowGetState();
  EXPECT_TRUE(state.visible && state.alwaysOnTop);
  // The state reports unscaled sizes, so these stay 700 and 70 at every DPI.
  EXPECT_EQ(state.width, 700);
  EXPECT_EQ(state.height, 70);
}

TEST_F(WebViewShellTest, SizeVisibilityAndAlwaysOnTopChangeTheRealWindow) {
  Start();
  ctx_->WindowSetSize(700, 400);
  EXPECT_TRUE(Eventually([&] { return windowRect(window_).bottom - windowRect(window_).top == scaled(400); }));
  EXPECT_TRUE(Eventually([&] { return sameRect(controller_->Get().bounds, clientRect(window_)); }))
      << "the web view does not follow the window's size";

  // Taller than the monitor: the window stays inside its work area.
  ctx_->WindowSetSize(700, 16000);
  // The work area is already in pixels, so scaled() is not applied. A height of 16000 is cut to
  // fit, not refused.
  RECT area = workArea(window_);
  EXPECT_TRUE(
      Eventually([&] { return windowRect(window_).bottom - windowRect(window_).top == area.bottom - area.top; }));
  RECT r = windowRect(window_);
  EXPECT_GE(r.top, area.top);
  EXPECT_LE(r.bottom, area.bottom);

  ctx_->WindowHide();
  // The controller has a visibility of its own, which has to change along with the window's.
  EXPECT_TRUE(Eventually([&] { return !IsWindowVisible(window_) && !controller_->Get().visible; }));
  ctx_->WindowSetAlwaysOnTop(false);
  EXPECT_TRUE(Eventually([&] { return !(exStyle(window_) & WS_EX_TOPMOST); }));
  ctx_->WindowSetAlwaysOnTop(true);
  EXPECT_TRUE(Eventually([&] { return (exStyle(window_) & WS_EX_TOPMOST) != 0; }));
  // Counted from here because opening the window may have moved the focus already; showing it
  // again must add exactly one move.
  int focusMoves = controller_->Get().focusMoves;
  ctx_->WindowShow();
  EXPECT_TRUE(Eventually([&] { return IsWindowVisible(window_) && controller_->Get().visible; }));
  EXPECT_TRUE(Eventually([&] { return controller_->Get().focusMoves == focusMoves + 1; }));
  EXPECT_EQ(ctx_->ShellLog().back().dump(), R"({"op":"WindowShow","args":[]})");
}

// As the application answers Ctrl+Space: the press arrives at the hotkey's own
// thread, which asks the shell to show the window.
TEST_F(WebViewShellTest, TheHotkeyBringsTheWindowToTheFrontWithTheKeyboardInThePage) {
  WindowOptions hidden;
  // Starting hidden leaves the focus count at 0, so the single move expected below can only come
  // from the hotkey.
  hidden.startHidden = true;
  Start(hidden);
  EXPECT_FALSE(IsWindowVisible(window_));
  EXPECT_EQ(controller_->Get().focusMoves, 0);

  std::atomic<DWORD> hotkeyThread = 0;
  std::stop_source stop;
  std::jthread hotkey([&] {
    auto grab = GrabLauncherHotkey(stop.get_token());
    ASSERT_TRUE(grab.has_value()) << grab.error().Text();
    // Published only after the grab succeeded. If it fails, the ASSERT leaves just this lambda,
    // the id stays 0 and the wait below reports it.
    hotkeyThread = GetCurrentThreadId();
    while ((*grab)->WaitPress(stop.get_token()).value_or(false)) ctx_->WindowShow();
  });
  ASSERT_TRUE(Eventually([&] { return hotkeyThread.load() != 0; }));
  // Stands in for the key press: WM_HOTKEY carries the modifiers in the low word of lParam and the
  // key in the high word.
  ASSERT_TRUE(PostThreadMessageW(hotkeyThread, WM_HOTKEY, 0, MAKELPARAM(MOD_CONTROL, VK_SPACE)));
  EXPECT_TRUE(Eventually([&] { return IsWindowVisible(window_) != FALSE; }));
  EXPECT_TRUE(Eventually([&] { return GetForegroundWindow() == window_; }));
  EXPECT_TRUE(Eventually([&] { return controller_->Get().focusMoves == 1; }))
      << "the keys typed after the hotkey would not reach the page";
  // Ends WaitPress, so that the thread can be joined when `hotkey` is destroyed. The jthread's own
  // stop request would not do it, as the lambda listens to `stop`.
  stop.request_stop();
}

TEST_F(WebViewShellTest, ThePageComesFromTheEmbeddedFilesWithThePolicyOnItsOwnOrigin) {
  Start();
  EXPECT_EQ(webview_->Navigated(), std::vector<std::wstring>{std::wstring(kPage)});
  EXPECT_EQ(webview_->Filters(), std::vector<std::wstring>{L"https://quorvane.invalid/* (all)"});
  struct Case {
    std::wstring uri;
    int status;
    std::string type;  // of a file served
    std::string body;
  };
  // The root serves index.html, and query and fragment are dropped before the lookup:
  // /js/app.js?v=2#top finds js/app.js. A path with ".." is not resolved but answered 404, and so
  // is a host that merely begins with ours or the http scheme.
  const Case cases[] = {
      {std::wstring(kPage), 200, "text/html; charset=utf-8", "<p>page</p>"},
      {L"https://quorvane.invalid/", 200, "text/html; charset=utf-8", "<p>page</p>"},
      {L"https://quorvane.invalid/js/app.js?v=2#top", 200, "text/javascript; charset=utf-8", "run()"},
      {L"https://quorvane.invalid/missing.css", 404, "", ""},
      {L"https://quorvane.invalid/js/../index.html", 404, "", ""},
      {L"https://quorvane.invalid.example.org/index.html", 404, "", ""},
      {L"http://quorvane.invalid/index.html", 404, "", ""},
  };
  for (const Case& c : cases) {
    auto args = MakeFake<FakeResourceRequestedArgs>(c.uri);
    controller_->OnWindowThread([&] { webview_->resourceRequested->Invoke(webview_.Get(), args.Get()); });
    std::string uri = win::Narrow(c.uri);
    ASSERT_TRUE(args->response) << uri;
    EXPECT_EQ(args->response->status, c.status) << uri;
    EXPECT_EQ(args->response->Body(), c.body) << uri;
    if (c.status != 200) continue;
    std::string headers = win::Narrow(args->response->headers);
    // Searching up to the line break makes sure that nothing follows the type.
    EXPECT_NE(headers.find("Content-Type: " + c.type + "\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Content-Security-Policy: " + std::string(kContentSecurityPolicy)), std::string::npos)
        << headers;
    EXPECT_NE(headers.find("X-Content-Type-Options: nosniff"), std::string::npos) << headers;
  }
}

TEST_F(WebViewShellTest, CallsOfThePageReachTheHostAndComeBackWithTheirIds) {
  Start();
  // All five are sent before a reply is read; since each runs on its own thread, replies are
  // matched by id and not by order.
  pageSends(kPage, R"({"kind":"call","id":1,"method":"Add","args":[2,3]})");
  pageSends(kPage, R"({"kind":"shell","id":2,"op":"WindowGetState"})");
  pageSends(kPage, R"({"kind":"call","id":3,"method":"Nope","args":[]})");
  pageSends(kPage, R"({"kind":"shell","id":4,"op":"ClipboardSetText","args":["a\u0000b"]})");
  // Over the limit of 16384 the size is an error, unlike one that is merely taller than the
  // monitor.
  pageSends(kPage, R"({"kind":"shell","id":5,"op":"WindowSetSize","args":[700,99999]})");
  EXPECT_EQ(replyTo(1), R"({"id":1,"result":5})");
  EXPECT_EQ(replyTo(2), R"({"id":2,"result":{"visible":true,"width":700,"height":70,"alwaysOnTop":true}})");
  EXPECT_EQ(replyTo(3), R"({"id":3,"error":"unknown method: Nope"})");
  EXPECT_EQ(replyTo(4), R"({"id":4,"error":"ClipboardSetText: argument 1 holds a NUL character"})");
  EXPECT_EQ(replyTo(5), R"({"id":5,"error":"WindowSetSize: width and height must be whole numbers from 1 to 16384"})");
}

TEST_F(WebViewShellTest, MessagesFromAnyOtherOriginOrWithoutAnIdAreRefused) {
  Start();
  // Even the bare origin without a slash is refused.
  const std::wstring_view strangers[] = {
      L"https://example.org/index.html",
      L"https://quorvane.invalid.example.org/index.html",
      L"http://quorvane.invalid/index.html",
      L"https://quorvane.invalid",
      L"about:blank",
      L"",
  };
  // The six strangers get ids 10 to 15, so a wrongly sent reply would name its source.
  int id = 10;
  for (std::wstring_view source : strangers) {
    pageSends(source, R"({"kind":"call","id":)" + std::to_string(id++) + R"(,"method":"Add","args":[1,1]})");
  }
  pageSends(kPage, R"({"kind":"call","method":"Add","args":[1,1]})");
  // An id must be a number; "7" as a string counts as no id.
  pageSends(kPage, R"({"kind":"call","id":"7","method":"Add","args":[1,1]})");
  // Messages are taken in order: once this one is answered the others were turned away.
  pageSends(kPage, R"({"kind":"call","id":99,"method":"Add","args":[4,5]})");
  EXPECT_EQ(replyTo(99), R"({"id":99,"result":9})");
  EXPECT_EQ(host_.Calls(), std::vector<std::string>{"Add"});
  // The whole list is compared: a refused message gets no error envelope either.
  EXPECT_EQ(webview_->Posted(), std::vector<std::string>{R"({"id":99,"result":9})"});
}

TEST_F(WebViewShellTest, ASlowCallLeavesTheWindowAndTheOtherCallsFree) {
  Start();
  pageSends(kPage, R"({"kind":"call","id":1,"method":"Slow"})");
  // Once the name is recorded the call is under way, so the next one really overlaps it.
  ASSERT_TRUE(Eventually([&] { return !host_.Calls().empty(); }));
  pageSends(kPage, R"({"kind":"call","id":2,"method":"Add","args":[1,2]})");
  EXPECT_EQ(replyTo(2), R"({"id":2,"result":3})");
  // The window thread must be free as well, not only the threads that run calls.
  ctx_->WindowSetSize(700, 300);
  EXPECT_TRUE(Eventually([&] { return windowRect(window_).bottom - windowRect(window_).top == scaled(300); }));
  host_.Release();
  EXPECT_EQ(replyTo(1), R"({"id":1,"result":"slow"})");
}

TEST_F(WebViewShellTest, EventsArePostedToThePageInOrder) {
  Start();
  ctx_->Emit("hotkey-show", nullptr);
  ctx_->Emit("index-progress", OrderedJson{{"phase", "scan"}, {"current", 3}});
  EXPECT_TRUE(Eventually([&] { return webview_->Posted().size() == 2; }));
  // Comparing the whole list checks the order, and that a null payload is kept as a key and not
  // left out.
  EXPECT_EQ(webview_->Posted(),
            (std::vector<std::string>{R"({"event":"hotkey-show","payload":null})",
                                      R"({"event":"index-progress","payload":{"phase":"scan","current":3}})"}));
}

TEST_F(WebViewShellTest, NavigationElsewhereIsCancelledAndNewWindowsOpenInTheBrowser) {
  Start();
  struct Case {
    std::wstring uri;
    bool cancelled;
  };
  const Case cases[] = {
      {std::wstring(kPage), false},
      {L"https://quorvane.invalid/index.html#results", false},
      {L"https://example.org/", true},
      {L"https://quorvane.invalid.example.org/index.html", true},
      {L"https://quorvane.invalid@example.org/", true},
      {L"http://quorvane.invalid/index.html", true},
      {L"file:///C:/Windows/win.ini", true},
      {L"about:blank", true},
  };
  for (const Case& c : cases) {
    // Frames inside the page are held to the same rule as the page itself.
    for (auto* handler : {webview_->navigationStarting.Get(), webview_->frameNavigationStarting.Get()}) {
      ASSERT_NE(handler, nullptr);
      auto args = MakeFake<FakeNavigationArgs>(c.uri);
      controller_->OnWindowThread([&] { handler->Invoke(webview_.Get(), args.Get()); });
      EXPECT_EQ(args->cancelled, c.cancelled) << win::Narrow(c.uri);
    }
  }

  // The web view never opens a window of its own: web links go to the default
  // browser, anything else (a program's path) nowhere.
  for (std::wstring uri : {L"https://example.org/docs?a=1", L"file:///C:/Windows/System32/calc.exe"}) {
    auto args = MakeFake<FakeNewWindowArgs>(uri);
    controller_->OnWindowThread([&] { webview_->newWindowRequested->Invoke(webview_.Get(), args.Get()); });
    // Marking the request handled is what keeps WebView2 from opening its own window, so it is
    // needed even when the link goes nowhere.
    EXPECT_TRUE(args->handled) << win::Narrow(uri);
  }
  // The first entry is the window's opening; the file link leaves none.
  EXPECT_EQ(ctx_->ShellLog().dump(),
            R"([{"op":"WindowShow","args":[]},{"op":"BrowserOpenURL","args":["https://example.org/docs?a=1"]}])");
}

TEST_F(WebViewShellTest, QuitShutsTheApplicationDownOnceAndClosesTheWindow) {
  Start();
  ctx_->Quit();
  // After the join result_ can be read and the window must be gone. TearDown then finds the run
  // finished and does not quit again.
  runner_.join();
  EXPECT_TRUE(result_.has_value());
  EXPECT_EQ(host_.shutdowns.load(), 1);
  EXPECT_TRUE(controller_->Get().closed);
  EXPECT_FALSE(IsWindow(window_));
}

// At sign-out the process ends right after the session's end is announced, so the
// application shuts down then, once.
TEST_F(WebViewShellTest, TheEndOfTheSessionShutsTheApplicationDownOnce) {
  Start();
  // This only asks whether the session may end, and it can still be called off, so nothing shuts
  // down yet. SendMessageW returns after the window has handled the message, so the counts need no
  // waiting.
  SendMessageW(window_, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
  EXPECT_EQ(host_.shutdowns.load(), 0);
  // TRUE means the session really is ending; Shutdown must have run before this returns.
  SendMessageW(window_, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(host_.shutdowns.load(), 1);
  // Here the process lives on, so the window is closed too, which must not bring a second
  // Shutdown.
  PostMessageW(window_, WM_CLOSE, 0, 0);
  runner_.join();
  EXPECT_TRUE(result_.has_value());
  EXPECT_EQ(host_.shutdowns.load(), 1);
}

// Each failure of the runtime ends the shell before the application starts, as
// ErrNoWebView, so that the browser shell can take over.
TEST(WebViewShellStart, ARuntimeThatFailsEndsBeforeStartupWithTheRemedy) {
  struct Case {
    const char* what;
    HRESULT made;       // what creating the environment answers
    HRESULT completed;  // what its completion reports
    HRESULT controller;
  };
  const Case cases[] = {
      {"the environment is refused", E_ACCESSDENIED, S_OK, S_OK},
      {"the environment fails", S_OK, E_FAIL, S_OK},
      {"the controller fails", S_OK, S_OK, E_FAIL},
  };
  for (const Case& c : cases) {
    RecordingHost host;
    auto environment = MakeFake<FakeEnvironment>(c.controller);
    WebViewRuntime runtime;
    // Capturing by reference is enough, as RunWebViewShell returns within this round of the loop.
    runtime.createEnvironment = [&](const wchar_t*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
      // When creation is refused outright, the completion handler is never invoked.
      if (FAILED(c.made)) return c.made;
      return done->Invoke(c.completed, SUCCEEDED(c.completed) ? environment.Get() : nullptr);
    };
    WindowOptions options;
    options.title = uniqueTitle();
    // Run on the test thread, without the fixture: a failing start has to return instead of
    // entering the message loop.
    Status run = RunWebViewShell(host, options, kFiles, runtime);
    ASSERT_FALSE(run.has_value()) << c.what;
    EXPECT_TRUE(run.error().Is(ErrNoWebView)) << c.what << ": " << run.error().Text();
    EXPECT_NE(run.error().Text().find("install the WebView2 Runtime"), std::string::npos) << run.error().Text();
    EXPECT_EQ(host.Context(), nullptr) << c.what << ": the application was started";
    // No host window may be left behind by the failed start.
    EXPECT_EQ(FindWindowW(kLauncherWindowClass, Widen(options.title).c_str()), nullptr) << c.what;
  }
}

}  // namespace
}  // namespace quorvane::platform
