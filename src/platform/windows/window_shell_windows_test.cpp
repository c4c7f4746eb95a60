// The launcher window with the real WebView2 Runtime: the page is served, paints,
// and calls the application. Wine cannot run the runtime, so this runs on Windows
// only (with the runtime installed): build-windows\src\platform\qv_platform_tests.exe
// --gtest_filter=WindowShellWithTheRuntime.*
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "common/eventually.h"
#include "platform/helper_process.h"
#include "platform/shell.h"
#include "platform/windows/testing/wine.h"
#include "platform/windows/webview_runtime_loader.h"
#include "platform/windows/webview_shell_windows.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

// Once two frames have been drawn the page reports in; the test then reads the
// window's pixels.
const EmbeddedFile kPaintingPage[] = {
    {"index.html",
     "<!doctype html><html><head><script src=\"paint.js\"></script></head>"
     "<body style=\"margin:0;background:#ff0000;height:100vh\"></body></html>"},
    {"paint.js",
     "requestAnimationFrame(() => requestAnimationFrame(() =>"
     " chrome.webview.postMessage({kind: 'call', id: 1, method: 'Painted', args: [location.origin]})));"},
};

class PaintedHost : public ShellHost {
 public:
  void Startup(ShellContext& ctx) override { ctx_ = &ctx; }
  void Shutdown() override {}
  std::optional<OrderedJson> Call(std::string_view method, const Json& args) override {
    if (method != "Painted") return std::nullopt;
    origin = args.at(0).get<std::string>();
    painted = true;
    return OrderedJson{{"result", nullptr}};
  }
  ShellContext* Context() const { return ctx_.load(); }

  std::atomic<bool> painted{false};
  std::string origin;  // written before painted

 private:
  std::atomic<ShellContext*> ctx_{nullptr};
};

// The colour at the centre of the window as drawn, composited content included.
COLORREF centrePixel(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  HDC screen = GetDC(window);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right, r.bottom);
  HGDIOBJ old = SelectObject(memory, bitmap);
  PrintWindow(window, memory, PW_CLIENTONLY | PW_RENDERFULLCONTENT);
  COLORREF pixel = GetPixel(memory, r.right / 2, r.bottom / 2);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, screen);
  return pixel;
}

TEST(WindowShellWithTheRuntime, ThePagePaintsAndCallsTheApplication) {
  QV_SKIP_UNDER_WINE("Wine cannot run the WebView2 Runtime");
  auto dir = ProgramDir();
  ASSERT_TRUE(dir.has_value());
  auto loader = LoadWebView2Loader(*dir);
  ASSERT_TRUE(loader.has_value()) << loader.error().Text();
  if (auto version = loader->runtimeVersion(); !version) GTEST_SKIP() << version.error().Text();

  PaintedHost host;
  WindowOptions options;
  options.title = "qv-window-with-the-runtime";
  options.alpha = 255;  // an opaque page, so that its colour is what the window shows
  Status run;
  std::jthread shell([&] { run = RunWindowShell(host, options, kPaintingPage); });
  ASSERT_TRUE(Eventually([&] { return host.painted.load(); })) << "the page never called the application";
  EXPECT_EQ(host.origin, win::Narrow(kPageOrigin));
  HWND window = FindWindowW(kLauncherWindowClass, L"qv-window-with-the-runtime");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(Eventually([&] { return centrePixel(window) == RGB(255, 0, 0); })) << "the page did not paint";
  host.Context()->Quit();
  shell.join();
  EXPECT_TRUE(run.has_value()) << run.error().Text();
}

}  // namespace
}  // namespace quorvane::platform
