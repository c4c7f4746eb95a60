#pragma once
// The global hotkey: Ctrl+Space anywhere on the desktop calls the launcher's callback
// (the application toggles its window).

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/error.h"
#include "platform/hotkey_source.h"

namespace quorvane::hotkey {

class HotkeyManager {
 public:
  using Callback = std::function<void()>;
  using SourceOpener = std::function<Expected<std::unique_ptr<platform::HotkeySource>>()>;

  // `callback` runs on a new thread for every press; presses in quick succession may
  // run it on several threads at once, and one may still run after UnregisterHotkey
  // returned, so it serialises itself and keeps what it uses alive. `open` takes the
  // combination from the desktop (tests pass a fake).
  explicit HotkeyManager(Callback callback, SourceOpener open = platform::GrabCtrlSpace);
  // Unregisters.
  ~HotkeyManager();

  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  // Takes Ctrl+Space on a thread of its own. Registering while registered does
  // nothing. On failure (most often another program holds the combination) the
  // manager stays stopped and the error is returned.
  Status RegisterHotkey();

  // Gives the combination back; when this returns, other programs can take it and
  // presses no longer reach the callback. Does nothing while not registered.
  void UnregisterHotkey();

  // Registered and listening.
  bool IsRunning() const { return isRunning.load(); }

 private:
  // The body of the hotkey thread: grabs, reports the start result, then waits for
  // presses until stopped; the grab is released on this same thread.
  void messageLoop(std::stop_token stop, std::promise<Status>& started);

  const Callback callback;
  const SourceOpener open_;
  std::mutex mu;  // serialises RegisterHotkey and UnregisterHotkey
  // Set under mu when registering; cleared under mu when unregistering, or by the
  // loop thread when its connection to the desktop breaks.
  std::atomic<bool> isRunning = false;
  std::jthread loop_;  // guarded by mu
};

}  // namespace quorvane::hotkey
