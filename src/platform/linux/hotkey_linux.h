#pragma once
// The two ways the launcher's key reaches it on Linux. An X11 grab only sees keys
// typed into X11 windows, so on a Wayland session the key goes through the desktop's
// GlobalShortcuts portal instead. The key is Ctrl+Space unless QUORVANE_HOTKEY names
// another as a GTK accelerator ("<Super>space", "<Ctrl><Alt>k").

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/hotkey_source.h"

namespace quorvane::platform {

// A key and its modifiers, as GTK's accelerator parser gives them.
struct KeyCombo {
  unsigned keyval = 0;     // the key's X keysym
  unsigned modifiers = 0;  // GdkModifierType bits: shift, control, Alt (mod1), super, hyper, meta
  friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

inline constexpr KeyCombo kCtrlSpace{0x20, 1u << 2};  // XK_space, GDK_CONTROL_MASK

// The combination a GTK accelerator text names. Fails for text GTK cannot parse, and
// for a key without Ctrl, Alt, Super, Hyper or Meta, which typing needs (function
// keys may stand alone).
Expected<KeyCombo> ParseHotkey(std::string_view accelerator);

// The combination for a QUORVANE_HOTKEY value: Ctrl+Space when it is empty, and when
// it is unusable, after a warning that says why and that Ctrl+Space stays.
KeyCombo ResolveHotkey(std::string_view setting);

// The combination of this run, resolved once from the setting.
const KeyCombo& ConfiguredHotkey();

// "Ctrl+Alt+K", as the user reads it.
std::string HotkeyName(const KeyCombo& combo);
// "ctrl+alt+k", as error texts name it.
std::string LowerHotkeyName(const KeyCombo& combo);

// The trigger as the GlobalShortcuts portal spells one: "CTRL+ALT+k".
std::string PortalTrigger(const KeyCombo& combo);

// The session is a Wayland one (WAYLAND_DISPLAY is set), whether or not X11
// programs can run in it too.
bool IsWaylandSession();

// `combo` as a passive grab on the X11 root window.
Expected<std::unique_ptr<HotkeySource>> GrabHotkeyX11(const KeyCombo& combo);

// `combo` offered as the preferred trigger of one shortcut bound through
// org.freedesktop.portal.GlobalShortcuts on the session bus. Fails, saying how to
// bind a key to the program by hand, when the desktop offers no such portal, and
// as soon as `stop` is requested while the portal has not answered.
Expected<std::unique_ptr<HotkeySource>> BindHotkeyPortal(const KeyCombo& combo, std::stop_token stop);

}  // namespace quorvane::platform
