// Clipboard capture on Wayland. The compositor hands the clipboard only to the
// focused window, except through a data-control manager (ext-data-control-v1, or the
// older wlroots protocol). This build detects which one the compositor offers and
// says plainly what clipboard history needs; reading through it is not built in yet.

#include <wayland-client.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/linux/clipboard_linux.h"
#include "platform/linux/hotkey_linux.h"

namespace quorvane::platform {
namespace {

constexpr const char* kDataControlManagers[] = {"ext_data_control_manager_v1", "zwlr_data_control_manager_v1"};

void onGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}

}  // namespace

Expected<std::vector<std::string>> WaylandGlobals() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return Fail(std::string("cannot reach the Wayland compositor at ") + (name != nullptr ? name : "wayland-0"));
  }
  std::vector<std::string> globals;
  static const wl_registry_listener listener{onGlobal, onGlobalRemove};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &globals);
  const int answered = wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (answered < 0) return Fail("the Wayland compositor did not list its interfaces");
  return globals;
}

Error WaylandClipboardUnavailable(const std::vector<std::string>& globals) {
  for (const char* manager : kDataControlManagers) {
    if (std::find(globals.begin(), globals.end(), manager) != globals.end())
      return Error(std::string("clipboard history on Wayland is not built into this version (the compositor offers ") +
                   manager + ")");
  }
  return Error(
      "clipboard history on Wayland needs a compositor that offers the data-control protocol "
      "(ext-data-control-v1 or wlr-data-control); this one offers neither");
}

Expected<std::unique_ptr<ClipboardSource>> OpenClipboardSource() {
  if (!IsWaylandSession()) return OpenClipboardSourceX11();
  auto globals = WaylandGlobals();
  if (!globals) return Fail(globals.error());
  return Fail(WaylandClipboardUnavailable(*globals));
}

}  // namespace quorvane::platform
