// The clipboard through the Win32 clipboard API. Changes are heard by a
// message-only window registered with AddClipboardFormatListener, on a thread of
// its own. Content a password manager marks with one of the registered exclusion
// formats is never read, as the secret hint is honoured elsewhere.

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <thread>

#include "common/utf8.h"
#include "platform/clipboard_source.h"
#include "platform/windows/clipboard_windows_formats.h"
#include "platform/windows/png_wic.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

// Limits on what another program can make us hold, as on Linux.
constexpr size_t kMaxTextBytes = 32u << 20;
constexpr size_t kMaxImageBytes = 64u << 20;
// A list of names within the limits, each name with its NUL, as wide characters.
constexpr size_t kMaxDropBytes = sizeof(DROPFILES) + (win::kMaxListBytes + win::kMaxListNames + 1) * sizeof(wchar_t);

constexpr const wchar_t* kListenerClass = L"QuorvaneClipboardListener";

UINT registered(const wchar_t* name) { return RegisterClipboardFormatW(name); }

// Holds the clipboard open for one reading or writing.
class OpenClipboardScope {
 public:
  OpenClipboardScope() : open_(OpenClipboard(nullptr) != 0) {}
  ~OpenClipboardScope() {
    if (open_) CloseClipboard();
  }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  bool Open() const { return open_; }

 private:
  bool open_;
};

// The bytes of one format, or nothing when absent or larger than `limit`.
std::optional<std::string> formatBytes(UINT format, size_t limit) {
  HANDLE h = GetClipboardData(format);
  if (h == nullptr) return std::nullopt;
  size_t size = GlobalSize(h);
  if (size > limit) return std::nullopt;
  const void* p = GlobalLock(h);
  if (p == nullptr) return std::nullopt;
  std::string out(static_cast<const char*>(p), size);
  GlobalUnlock(h);
  return out;
}

bool markedSecret() {
  if (IsClipboardFormatAvailable(registered(L"ExcludeClipboardContentFromMonitorProcessing")) ||
      IsClipboardFormatAvailable(registered(L"Clipboard Viewer Ignore"))) {
    return true;
  }
  UINT history = registered(L"CanIncludeInClipboardHistory");
  if (!IsClipboardFormatAvailable(history)) return false;
  auto value = formatBytes(history, 64);
  DWORD allowed = 1;
  if (value && value->size() >= sizeof allowed) std::memcpy(&allowed, value->data(), sizeof allowed);
  return allowed == 0;
}

std::string readText() {
  auto bytes = formatBytes(CF_UNICODETEXT, kMaxTextBytes * 2);
  if (!bytes) return {};
  std::wstring_view wide(reinterpret_cast<const wchar_t*>(bytes->data()), bytes->size() / sizeof(wchar_t));
  wide = wide.substr(0, wide.find(L'\0'));
  std::string text = win::Narrow(wide);
  if (text.size() > kMaxTextBytes) return {};
  return std::string(TrimUnicodeSpace(text));
}

// The list is read from the block's bytes, within its size: DragQueryFileW reads a
// name until its NUL wherever that is, and answers as many names as there are.
std::vector<std::string> readFiles() {
  auto bytes = formatBytes(CF_HDROP, kMaxDropBytes);
  return bytes ? win::ParseDropFiles(*bytes) : std::vector<std::string>{};
}

bool readImage(ClipboardContent& out) {
  bool v5 = IsClipboardFormatAvailable(CF_DIBV5);
  auto bytes = formatBytes(v5 ? CF_DIBV5 : CF_DIB, kMaxImageBytes);
  if (!bytes) return false;
  std::optional<win::DibPixels> image = win::DecodeDib(*bytes);
  if (!image) return false;
  auto png = win::PixelsToPNG(image->width, image->height, image->width * 4, image->bgra);
  if (!png) return false;
  out.png = std::move(*png);
  out.imageWidth = image->width;
  out.imageHeight = image->height;
  return true;
}

void readSource(ClipboardContent& out) {
  HWND window = GetForegroundWindow();
  if (window == nullptr) return;
  wchar_t title[512];
  int n = GetWindowTextW(window, title, static_cast<int>(std::size(title)));
  out.sourceTitle = win::Narrow(std::wstring_view(title, static_cast<size_t>(std::max(n, 0))));
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.Valid()) return;
  wchar_t path[MAX_PATH * 2];
  DWORD size = static_cast<DWORD>(std::size(path));
  if (QueryFullProcessImageNameW(process.Get(), 0, path, &size)) {
    out.sourceApp = win::PathText(std::filesystem::path(std::wstring(path, size)).filename());
  }
}

class ListenerWatch final : public ClipboardWatch {
 public:
  explicit ListenerWatch(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

  Status Start() {
    std::promise<Status> listening;
    auto ready = listening.get_future();
    thread_ = std::thread([this, p = std::move(listening)]() mutable { run(std::move(p)); });
    Status st = ready.get();
    if (!st && thread_.joinable()) thread_.join();
    return st;
  }

  ~ListenerWatch() override {
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
      RemoveClipboardFormatListener(window);
      DestroyWindow(window);
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void run(std::promise<Status> listening) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kListenerClass;
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      listening.set_value(std::unexpected(win::LastError("clipboard listener window class")));
      return;
    }
    HWND window = CreateWindowExW(0, kListenerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (window == nullptr) {
      listening.set_value(std::unexpected(win::LastError("clipboard listener window")));
      return;
    }
    if (!AddClipboardFormatListener(window)) {
      listening.set_value(std::unexpected(win::LastError("clipboard listener")));
      DestroyWindow(window);
      return;
    }
    window_ = window;
    listening.set_value({});
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_CLIPBOARDUPDATE) {
        // Updates that arrived meanwhile are one more change, not many.
        MSG more;
        while (PeekMessageW(&more, window, WM_CLIPBOARDUPDATE, WM_CLIPBOARDUPDATE, PM_REMOVE)) {
        }
        onChange_();
        continue;
      }
      DispatchMessageW(&msg);
    }
  }

  std::function<void()> onChange_;
  HWND window_ = nullptr;  // set before Start returns; read by the destructor
  std::thread thread_;
};

class WindowsClipboard final : public ClipboardSource {
 public:
  Expected<std::optional<ClipboardContent>> Read() override {
    OpenClipboardScope open;
    if (!open.Open()) return Fail(ErrClipboardBusy);
    if (markedSecret()) return std::nullopt;
    ClipboardContent content;
    content.text = readText();
    if (UINT rtf = registered(L"Rich Text Format"); IsClipboardFormatAvailable(rtf)) {
      if (auto bytes = formatBytes(rtf, kMaxTextBytes)) content.rtf = SanitizeUTF8(bytes->substr(0, bytes->find('\0')));
    }
    content.files = readFiles();
    readImage(content);
    if (!content.HasContent()) return std::nullopt;
    readSource(content);
    return content;
  }

  Expected<std::unique_ptr<ClipboardWatch>> Watch(std::function<void()> onChange) override {
    auto watch = std::make_unique<ListenerWatch>(std::move(onChange));
    if (Status st = watch->Start(); !st) return std::unexpected(st.error());
    return std::unique_ptr<ClipboardWatch>(std::move(watch));
  }
};

}  // namespace

Expected<std::unique_ptr<ClipboardSource>> OpenClipboardSource() {
  return std::unique_ptr<ClipboardSource>(std::make_unique<WindowsClipboard>());
}

Status ClipboardSetText(std::string_view text) {
  std::wstring wide = win::Widen(text);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  if (memory == nullptr) return std::unexpected(win::LastError("clipboard"));
  auto* to = static_cast<wchar_t*>(GlobalLock(memory));
  std::memcpy(to, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  OpenClipboardScope open;
  if (!open.Open()) {
    GlobalFree(memory);
    return Fail(ErrClipboardBusy);
  }
  EmptyClipboard();
  if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
    Error err = win::LastError("clipboard");
    GlobalFree(memory);
    return std::unexpected(err);
  }
  return {};
}

}  // namespace quorvane::platform
