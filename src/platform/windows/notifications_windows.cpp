// Notifications as a balloon of a notification-area icon, which Windows 10 and 11
// show as a system notification. The icon must stay while the balloon is up, so
// each notification gets a thread of its own with a hidden window that owns the
// icon and removes it when the balloon closes or its time is over.

#include <windows.h>

#include <shellapi.h>

#include <future>
#include <thread>

#include "platform/notifications.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT_PTR kExpireTimer = 1;
constexpr UINT kShortMs = 10000;
constexpr UINT kLongMs = 25000;
// The text fields of NOTIFYICONDATAW are fixed arrays; longer text is cut.
constexpr const wchar_t* kClassName = L"QuorvaneNotificationOwner";

void copyInto(wchar_t* field, size_t capacity, const std::string& text) {
  std::wstring wide = win::Widen(text);
  if (wide.size() >= capacity) wide.resize(capacity - 1);
  wide.copy(field, wide.size());
  field[wide.size()] = L'\0';
}

LRESULT CALLBACK ownerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kIconMessage) {
    switch (LOWORD(lParam)) {
      case NIN_BALLOONTIMEOUT:
      case NIN_BALLOONUSERCLICK:
      case NIN_BALLOONHIDE:
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
  }
  if (message == WM_TIMER && wParam == kExpireTimer) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

Status registerClassOnce() {
  static const Status registered = []() -> Status {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ownerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return std::unexpected(win::LastError("notification window class"));
    }
    return {};
  }();
  return registered;
}

// Runs on the notification's own thread: shows it, reports whether the shell took
// it, and keeps the icon until the balloon is gone.
void showAndWait(Notification notification, std::promise<Status> accepted) {
  HWND window =
      CreateWindowExW(0, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    accepted.set_value(std::unexpected(win::LastError("notification window")));
    return;
  }
  HICON icon = nullptr;
  if (!notification.iconFile.empty()) {
    icon = static_cast<HICON>(
        LoadImageW(nullptr, notification.iconFile.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
  }
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = icon != nullptr ? icon : LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  copyInto(data.szTip, std::size(data.szTip), notification.appName);
  copyInto(data.szInfoTitle, std::size(data.szInfoTitle), notification.title);
  copyInto(data.szInfo, std::size(data.szInfo), notification.body);
  data.dwInfoFlags = icon != nullptr ? (NIIF_USER | NIIF_LARGE_ICON) : NIIF_INFO;
  data.hBalloonIcon = icon;
  if (!Shell_NotifyIconW(NIM_ADD, &data)) {
    accepted.set_value(Fail("notification area refused the notification"));
    DestroyWindow(window);
    if (icon != nullptr) DestroyIcon(icon);
    return;
  }
  accepted.set_value({});
  SetTimer(window, kExpireTimer, notification.longDuration ? kLongMs : kShortMs, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  Shell_NotifyIconW(NIM_DELETE, &data);
  DestroyWindow(window);
  if (icon != nullptr) DestroyIcon(icon);
}

}  // namespace

Status ShowNotification(const Notification& notification) {
  if (Status st = registerClassOnce(); !st) return st;
  std::promise<Status> accepted;
  std::future<Status> result = accepted.get_future();
  // Detached: the thread ends by itself when the balloon closes; at process exit the
  // system removes its window and the icon goes with it.
  std::thread(showAndWait, notification, std::move(accepted)).detach();
  return result.get();
}

}  // namespace quorvane::platform
