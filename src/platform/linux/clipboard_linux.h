#pragma once
// Which clipboard the history reads on Linux. On X11 it watches the selection
// owner. On Wayland only a compositor offering the data-control protocol lets a
// program that has no focused window follow the clipboard.

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/clipboard_source.h"

namespace quorvane::platform {

// The X11 clipboard through $DISPLAY.
Expected<std::unique_ptr<ClipboardSource>> OpenClipboardSourceX11();

// Names of the global interfaces the compositor at $WAYLAND_DISPLAY announces.
Expected<std::vector<std::string>> WaylandGlobals();

// Why clipboard capture cannot run on a Wayland compositor announcing `globals`:
// it offers no data-control protocol, or it offers one this build does not speak.
Error WaylandClipboardUnavailable(const std::vector<std::string>& globals);

}  // namespace quorvane::platform
