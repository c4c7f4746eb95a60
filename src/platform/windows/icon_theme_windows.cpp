// File icons from the shell's system image list. Files that show the same icon
// share an index in that list, which makes the key; the pixels are drawn from the
// list at the asked size and encoded through WIC.

#include <windows.h>

#include <commctrl.h>
#include <commoncontrols.h>
#include <objbase.h>
#include <shellapi.h>

#include <charconv>

#include "platform/icon_theme.h"
#include "platform/windows/png_wic.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

// The image list whose icons are closest to `size` without being smaller when possible.
int imageListFor(int size) {
  if (size <= 16) return SHIL_SMALL;
  if (size <= 32) return SHIL_LARGE;
  return SHIL_EXTRALARGE;
}

}  // namespace

Expected<IconHandle> ObtainIconHandle(const std::filesystem::path& path, bool isDir, int size) {
  ComScope com;
  DWORD attrs = GetFileAttributesW(path.c_str());
  bool exists = attrs != INVALID_FILE_ATTRIBUTES;
  if (exists && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) isDir = true;
  UINT flags = SHGFI_SYSICONINDEX;
  // A path that is gone (or a folder we need not open) is judged by name and kind.
  if (!exists || isDir) flags |= SHGFI_USEFILEATTRIBUTES;
  SHFILEINFOW info{};
  if (SHGetFileInfoW(path.c_str(), isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                     flags) == 0) {
    return Fail("no icon for " + win::PathText(path));
  }
  std::string index = std::to_string(info.iIcon);
  return IconHandle{.key = "sys:" + index + "@" + std::to_string(size), .icon = index};
}

Expected<std::string> RenderIconPNG(const IconHandle& handle, int size) {
  int index = -1;
  const char* end = handle.icon.data() + handle.icon.size();
  if (std::from_chars(handle.icon.data(), end, index).ptr != end || index < 0) {
    return Fail("not an icon of this system: " + handle.icon);
  }
  ComScope com;
  IImageList* list = nullptr;
  HRESULT hr = SHGetImageList(imageListFor(size), __uuidof(IImageList), reinterpret_cast<void**>(&list));
  if (FAILED(hr) || list == nullptr) return Fail("system image list unavailable");
  HICON icon = nullptr;
  hr = list->GetIcon(index, ILD_TRANSPARENT, &icon);
  list->Release();
  if (FAILED(hr) || icon == nullptr) return Fail("icon " + handle.icon + " unavailable");
  auto png = win::IconToPNG(icon, size);
  DestroyIcon(icon);
  return png;
}

// Windows has one icon set; there is no theme to follow.
void SetIconThemeName(std::string_view) {}

}  // namespace quorvane::platform
