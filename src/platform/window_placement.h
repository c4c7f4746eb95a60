#pragma once
// Where the launcher window sits on a monitor. The search bar opens with its top
// edge at a fifth of the monitor's work area, centred across it, so the result list
// that grows below it fits; whatever size the page asks for later, the window stays
// inside the work area (panels and docks excluded).

namespace quorvane::platform {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The window of `width` x `height` freshly opened on `workArea`.
ScreenRect PlaceLauncherWindow(const ScreenRect& workArea, int width, int height);

// `window` moved (and, when larger than the work area, shrunk) just enough to lie
// inside `workArea`; a window already inside is returned unchanged.
ScreenRect KeepInsideWorkArea(const ScreenRect& workArea, const ScreenRect& window);

}  // namespace quorvane::platform
