/*
 * Turns the user's accelerator text into a key with modifiers, and that back into the names shown
 * to the user and sent to the portal. ConfiguredHotkey holds the one combination of the run, which
 * both the notices and the grab use, so the key named is the key requested. The session type then
 * decides between the portal and an X11 grab.
 */
#include "platform/linux/hotkey_linux.h"

#include <gtk/gtk.h>

#include <cctype>
#include <cstdlib>

#include "common/log.h"
#include "common/settings.h"

namespace quorvane::platform {
namespace {

// Modifier names in the order a user reads them, with the portal's names.
struct Modifier {
  unsigned mask;
  const char* name;
  const char* portal;
};
// The order here is the order in every name. Alt and Meta share a portal name, as do Super and
// Hyper, so PortalTrigger has to skip repeats.
constexpr Modifier kModifiers[] = {
    {GDK_CONTROL_MASK, "Ctrl", "CTRL"}, {GDK_MOD1_MASK, "Alt", "ALT"},     {GDK_META_MASK, "Meta", "ALT"},
    {GDK_SUPER_MASK, "Super", "LOGO"},  {GDK_HYPER_MASK, "Hyper", "LOGO"}, {GDK_SHIFT_MASK, "Shift", "SHIFT"},
};
constexpr unsigned kKnownModifiers =
    GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_SHIFT_MASK;
// Shift is left out because Shift with a letter is still ordinary typing: "<Shift>a" is refused,
// while "<Shift>F1" passes as a function key.
constexpr unsigned kTypingSafeModifiers = kKnownModifiers & ~GDK_SHIFT_MASK;

bool isFunctionKey(unsigned keyval) { return keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F35; }

std::string keyName(unsigned keyval) {
  const char* name = gdk_keyval_name(keyval);
  return name != nullptr ? name : "";
}

}  // namespace

Expected<KeyCombo> ParseHotkey(std::string_view accelerator) {
  std::string text(accelerator);
  guint keyval = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(text.c_str(), &keyval, &modifiers);
  // Also reached by "<Ctrl>" alone, which names modifiers but no key.
  if (keyval == 0) return Fail("it is not a key combination GTK understands");
  if ((modifiers & ~kKnownModifiers) != 0)
    return Fail("it uses a modifier other than Ctrl, Alt, Super, Hyper, Meta or Shift");
  if ((modifiers & kTypingSafeModifiers) == 0 && !isFunctionKey(keyval))
    return Fail("without Ctrl, Alt or Super it would take a key needed for typing");
  return KeyCombo{keyval, static_cast<unsigned>(modifiers)};
}

KeyCombo ResolveHotkey(std::string_view setting) {
  if (setting.empty()) return kCtrlSpace;
  auto combo = ParseHotkey(setting);
  if (combo) return *combo;
  log::Printf(
      "Warning: QUORVANE_HOTKEY={} is not used: {}; give a GTK accelerator such as <Super>space or <Ctrl><Alt>k. "
      "Keeping Ctrl+Space",
      log::Quote(setting), combo.error());
  return kCtrlSpace;
}

const KeyCombo& ConfiguredHotkey() {
  // Resolved on the first call and kept, so an unusable setting is warned about once, not at each
  // use.
  static const KeyCombo combo = ResolveHotkey(settings::Hotkey());
  return combo;
}

std::string HotkeyName(const KeyCombo& combo) {
  std::string out;
  for (const Modifier& m : kModifiers) {
    if ((combo.modifiers & m.mask) != 0) out += std::string(m.name) + "+";
  }
  // Lowered first so that both cases of a letter give one name: "k" and "K" become "K", and
  // "space" becomes "Space".
  std::string key = keyName(gdk_keyval_to_lower(combo.keyval));
  if (!key.empty()) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  return out + key;
}

std::string LowerHotkeyName(const KeyCombo& combo) {
  std::string name = HotkeyName(combo);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string PortalTrigger(const KeyCombo& combo) {
  std::string out;
  for (const Modifier& m : kModifiers) {
    // With Alt and Meta both held, the second finds "ALT+" already there, giving "ALT+k" and not
    // "ALT+ALT+k".
    if ((combo.modifiers & m.mask) != 0 && out.find(std::string(m.portal) + "+") == std::string::npos)
      out += std::string(m.portal) + "+";
  }
  return out + keyName(combo.keyval);
}

bool IsWaylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0';
}

std::string LauncherHotkeyName() { return HotkeyName(ConfiguredHotkey()); }

// Short enough for the one line of the page's tip; the README shows the setting's form.
std::string HotkeyTakenNotice() {
  return LauncherHotkeyName() + " is taken by another program. Change it with QUORVANE_HOTKEY.";
}

// Only the portal can keep the caller waiting for an answer, so only it receives `stop`.
Expected<std::unique_ptr<HotkeySource>> GrabLauncherHotkey(std::stop_token stop) {
  const KeyCombo& combo = ConfiguredHotkey();
  return IsWaylandSession() ? BindHotkeyPortal(combo, stop) : GrabHotkeyX11(combo);
}

}  // namespace quorvane::platform
