#pragma once
// The icons the desktop shows for files, drawn as PNG images.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

// The icon the desktop shows for one file. Many files share an icon (every plain
// text file shows the same one), so a handle is cheap to obtain and the pixels are
// drawn only when asked for.
struct IconHandle {
  // Equal keys draw equal pixels: callers draw each key once and share the result.
  std::string key;
  // The backend's description of the icon, handed back to RenderIconPNG.
  std::string icon;
};

// Finds the icon for `path`, sized `size` pixels: a folder icon when `isDir` is set or
// the path is a folder, else the icon of the file's type (on Linux a launcher entry's
// own icon). A path that does not exist (any more) gets the icon its name suggests.
// Any thread may call this.
Expected<IconHandle> ObtainIconHandle(const std::filesystem::path& path, bool isDir, int size);

// Draws the icon as a PNG of size × size pixels, 8-bit RGBA, centred on a transparent
// background when it is not square. Any thread may call this.
Expected<std::string> RenderIconPNG(const IconHandle& handle, int size);

// Follows the desktop's icon theme; the window shell calls this with the theme its
// toolkit settings name. Until then (and without a desktop) the toolkit's default
// theme is used.
void SetIconThemeName(std::string_view name);

}  // namespace quorvane::platform
