#pragma once
// The system-wide key combination that calls up the launcher: Ctrl+Space unless the
// user chose another (on Linux the QUORVANE_HOTKEY setting).

#include <memory>
#include <stop_token>
#include <string>

#include "common/error.h"

namespace quorvane::platform {

// The combination held for this process, whatever window has the focus and whatever
// lock keys (Caps Lock, Num Lock) are on. An object belongs to the thread that
// grabbed it: it owns its own connection to the desktop and only the stop token
// reaches it from other threads. Destroying it releases the combination for other
// programs.
class HotkeySource {
 public:
  virtual ~HotkeySource() = default;

  // Blocks until the combination is pressed (true) or `stop` is requested (false).
  // Holding the keys down counts as one press: the keyboard's auto-repeat is folded
  // away. Fails when the connection to the desktop is lost.
  virtual Expected<bool> WaitPress(std::stop_token stop) = 0;
};

// Another program holds the launcher's combination (recognised with Error::Is).
inline const Error ErrHotkeyTaken = Error::Sentinel("already taken by another program");

// The launcher's combination as the user reads it: "Ctrl+Space".
std::string LauncherHotkeyName();

// What the user is told when the combination is taken: which one, and how to choose
// another where the launcher lets them.
std::string HotkeyTakenNotice();

// Takes the launcher's combination for this process. Fails when there is no desktop
// to talk to, with ErrHotkeyTaken when another client holds it, and as soon as
// `stop` is requested while the desktop has not answered yet.
Expected<std::unique_ptr<HotkeySource>> GrabLauncherHotkey(std::stop_token stop);

}  // namespace quorvane::platform
