// Ctrl+Space through RegisterHotKey. The registration belongs to the thread that
// made it: WM_HOTKEY arrives in that thread's message queue, so WaitPress must run
// on it. Another thread reaches it only through the stop token, which sets an event
// the wait also watches.

#include <windows.h>

#include <atomic>
#include <stop_token>

#include "platform/hotkey_source.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

// Ids only need to be unique within the thread; one per grab keeps them apart
// when a thread grabs, releases and grabs again.
std::atomic<int> nextId{1};

class WindowsHotkey final : public HotkeySource {
 public:
  WindowsHotkey(int id, win::Handle stopEvent) : id_(id), stopEvent_(std::move(stopEvent)) {}
  ~WindowsHotkey() override { UnregisterHotKey(nullptr, id_); }

  Expected<bool> WaitPress(std::stop_token stop) override {
    ResetEvent(stopEvent_.Get());
    std::stop_callback wake(stop, [this] { SetEvent(stopEvent_.Get()); });
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Only this grab's registration posts hotkey messages to this thread.
        if (msg.message == WM_HOTKEY && msg.hwnd == nullptr) return true;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (stop.stop_requested()) return false;
      HANDLE event = stopEvent_.Get();
      DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT);
      if (r == WAIT_FAILED) return std::unexpected(win::LastError("wait for the hotkey"));
    }
  }

 private:
  int id_;
  win::Handle stopEvent_;
};

}  // namespace

std::string LauncherHotkeyName() { return "Ctrl+Space"; }

std::string HotkeyTakenNotice() { return "Ctrl+Space is taken by another program, so it cannot call up Quorvane."; }

// RegisterHotKey answers at once; there is nothing to give up on.
Expected<std::unique_ptr<HotkeySource>> GrabLauncherHotkey(std::stop_token) {
  win::Handle stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stopEvent.Valid()) return std::unexpected(win::LastError("grab ctrl+space"));
  // Make sure this thread has a message queue before the registration posts to it.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  const int id = nextId.fetch_add(1) & 0xBFFF;  // application ids are below 0xC000
  // MOD_NOREPEAT folds the keyboard's auto-repeat into one press.
  if (!RegisterHotKey(nullptr, id, MOD_CONTROL | MOD_NOREPEAT, VK_SPACE)) {
    DWORD code = GetLastError();
    if (code == ERROR_HOTKEY_ALREADY_REGISTERED) return Fail("ctrl+space", ErrHotkeyTaken);
    return std::unexpected(win::WindowsError("grab ctrl+space", code));
  }
  return std::make_unique<WindowsHotkey>(id, std::move(stopEvent));
}

}  // namespace quorvane::platform
