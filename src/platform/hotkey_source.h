#pragma once
// The system-wide key combination that calls up the launcher: Ctrl+Space.

#include <memory>
#include <stop_token>

#include "common/error.h"

namespace quorvane::platform {

// Ctrl+Space held for this process, whatever window has the focus and whatever lock
// keys (Caps Lock, Num Lock) are on. An object belongs to the thread that grabbed it:
// it owns its own connection to the desktop and only the stop token reaches it from
// other threads. Destroying it releases the combination for other programs.
class HotkeySource {
 public:
  virtual ~HotkeySource() = default;

  // Blocks until the combination is pressed (true) or `stop` is requested (false).
  // Holding the keys down counts as one press: the keyboard's auto-repeat is folded
  // away. Fails when the connection to the desktop is lost.
  virtual Expected<bool> WaitPress(std::stop_token stop) = 0;
};

// Takes Ctrl+Space for this process. Fails when there is no desktop to talk to, or
// with "ctrl+space is already taken by another program" when another client holds it.
Expected<std::unique_ptr<HotkeySource>> GrabCtrlSpace();

}  // namespace quorvane::platform
