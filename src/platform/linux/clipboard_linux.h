#pragma once
// Which clipboard the history reads on Linux. On X11 it watches the selection
// owner. On Wayland only a compositor offering a data-control protocol lets a program
// that has no focused window follow the clipboard; without one, X11 programs' copies
// can still be followed through XWayland.

#include <memory>
#include <string_view>

#include "common/error.h"
#include "platform/clipboard_source.h"

namespace quorvane::platform {

// The X11 clipboard through $DISPLAY.
Expected<std::unique_ptr<ClipboardSource>> OpenClipboardSourceX11();
Status ClipboardSetTextX11(std::string_view text);

// The Wayland clipboard at $WAYLAND_DISPLAY through the compositor's data-control
// protocol (ext-data-control-v1, else wlr-data-control). Fails with
// wlclip::ErrNoDataControl when it offers neither.
Expected<std::unique_ptr<ClipboardSource>> OpenClipboardSourceWayland();

}  // namespace quorvane::platform
