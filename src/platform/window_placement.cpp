#include "platform/window_placement.h"

#include <algorithm>

namespace quorvane::platform {

ScreenRect PlaceLauncherWindow(const ScreenRect& workArea, int width, int height) {
  ScreenRect placed{workArea.x + (workArea.width - width) / 2, workArea.y + workArea.height / 5, width, height};
  return KeepInsideWorkArea(workArea, placed);
}

ScreenRect KeepInsideWorkArea(const ScreenRect& workArea, const ScreenRect& window) {
  ScreenRect r = window;
  r.width = std::clamp(r.width, 1, std::max(1, workArea.width));
  r.height = std::clamp(r.height, 1, std::max(1, workArea.height));
  r.x = std::clamp(r.x, workArea.x, workArea.x + workArea.width - r.width);
  r.y = std::clamp(r.y, workArea.y, workArea.y + workArea.height - r.height);
  return r;
}

}  // namespace quorvane::platform
