#pragma once
// The global hotkey: the launcher's key combination (Ctrl+Space unless the user chose
// another) anywhere on the desktop calls the launcher's callback (the application
// toggles its window).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "common/error.h"
#include "common/thread_annotations.h"
#include "platform/hotkey_source.h"

namespace quorvane::hotkey {

class HotkeyManager {
 public:
  using Callback = std::function<void()>;
  // Takes the combination from the desktop; gives up once the token is requested.
  using SourceOpener = std::function<Expected<std::unique_ptr<platform::HotkeySource>>(std::stop_token)>;
  using Registered = std::function<void(const Status&)>;

  // `callback` runs once for every press, on the manager's one worker thread, in the
  // order of the presses and never two at once; a press while it runs waits its turn.
  // UnregisterHotkey drops the presses not yet run, and the destructor waits for the
  // one running, so once the manager is gone nothing calls back. `open` takes the
  // combination from the desktop (tests pass a fake); `name` is how logs call it.
  explicit HotkeyManager(Callback callback, SourceOpener open = platform::GrabLauncherHotkey,
                         std::string name = platform::LauncherHotkeyName());
  // Unregisters, then waits for a press still being handled.
  ~HotkeyManager();

  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  // Starts taking the combination on a thread of its own and returns at once: the
  // desktop may take long to answer, or never (a portal that is stuck). `done` gets
  // the result on that thread, unless UnregisterHotkey gave the registration up
  // first; it must not register again itself. Returns false, and never calls `done`,
  // while a registration is already under way or holds the combination.
  bool RegisterInBackground(Registered done);

  // Takes the combination and waits for the result. Registering while registered
  // does nothing. On failure (most often another program holds the combination) the
  // manager stays stopped and the error is returned.
  Status RegisterHotkey();

  // Gives the combination back, or gives up a registration still waiting for the
  // desktop; when this returns, other programs can take it and presses no longer
  // reach the callback. Does nothing while not registered.
  void UnregisterHotkey();

  // Registered and listening.
  bool IsRunning() const { return isRunning.load(); }

 private:
  // The body of the hotkey thread: takes the combination, reports the result, then
  // waits for presses until stopped; the grab is released on this same thread.
  void messageLoop(std::stop_token stop, const Registered& done);
  // The body of the worker: runs the callback for each press handed to it.
  void pressLoop(std::stop_token stop);

  const Callback callback;
  const SourceOpener open_;
  const std::string name_;
  Mutex mu;  // serialises RegisterInBackground and UnregisterHotkey
  // Set by the loop thread once the combination is held; cleared under mu when
  // unregistering, or by the loop thread when its connection to the desktop breaks.
  std::atomic<bool> isRunning = false;
  // Set under mu when a loop starts taking the combination; cleared by the loop
  // thread once it has the desktop's answer (after isRunning is set on success).
  std::atomic<bool> starting_ = false;
  std::jthread loop_ QV_GUARDED_BY(mu);

  Mutex pressMu_;
  std::condition_variable_any pressWake_;
  int pendingPresses_ QV_GUARDED_BY(pressMu_) = 0;
  std::jthread pressWorker_;  // last: stopped and joined before anything it uses goes
};

}  // namespace quorvane::hotkey
