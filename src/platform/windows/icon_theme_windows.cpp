// File icons from the shell's system image list. Files that show the same icon
// share an index in that list, which makes the key; the pixels are drawn from the
// list at the asked size and encoded through WIC.

#include <windows.h>

#include <commctrl.h>
#include <commoncontrols.h>
#include <objbase.h>
#include <shellapi.h>

#include <charconv>
#include <cwctype>
#include <string_view>
#include <unordered_map>

#include "common/thread_annotations.h"

#include "platform/icon_theme.h"
#include "platform/windows/png_wic.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

// COM for the shell's calls, set up once per thread that asks for icons and kept
// until the thread ends: setting up an apartment makes and destroys a hidden window,
// which under Wine took about six milliseconds, and a search asks for up to a
// hundred icons.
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

void useCom() { thread_local ComScope com; }

// Whether files of this (lower-case) extension can each show an icon of their own
// (programs, shortcuts, icon files); every other file shows its type's icon.
bool ownIcon(std::wstring_view extension) {
  for (std::wstring_view e : {L".exe", L".lnk", L".ico", L".cur", L".ani", L".scr", L".cpl", L".url", L".appref-ms"}) {
    if (extension == e) return true;
  }
  return false;
}

}  // namespace

Expected<IconHandle> ObtainIconHandle(const std::filesystem::path& path, bool isDir, int size) {
  useCom();
  DWORD attrs = GetFileAttributesW(path.c_str());
  bool exists = attrs != INVALID_FILE_ATTRIBUTES;
  if (exists && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) isDir = true;
  std::wstring extension = path.extension().native();
  for (wchar_t& c : extension) c = static_cast<wchar_t>(towlower(c));
  // A file whose icon is its type's is judged by its name, and each type once: the
  // shell looking at the file itself took milliseconds per file under Wine, a
  // hundred times per search.
  const bool byType = !isDir && !ownIcon(extension);
  static Mutex typesMu;
  static std::unordered_map<std::wstring, int> typeIcons;  // guarded by typesMu
  auto handleOf = [size](int icon) {
    std::string index = std::to_string(icon);
    return IconHandle{.key = "sys:" + index + "@" + std::to_string(size), .icon = index};
  };
  if (byType) {
    MutexLock lock(typesMu);
    if (auto it = typeIcons.find(extension); it != typeIcons.end()) return handleOf(it->second);
  }
  UINT flags = SHGFI_SYSICONINDEX;
  // A path that is gone (or a folder we need not open) is judged by name and kind.
  if (!exists || isDir || byType) flags |= SHGFI_USEFILEATTRIBUTES;
  SHFILEINFOW info{};
  if (SHGetFileInfoW(path.c_str(), isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                     flags) == 0) {
    return Fail("no icon for " + win::PathText(path));
  }
  if (byType) {
    MutexLock lock(typesMu);
    typeIcons.emplace(extension, info.iIcon);
  }
  return handleOf(info.iIcon);
}

Expected<std::string> RenderIconPNG(const IconHandle& handle, int size) {
  int index = -1;
  const char* end = handle.icon.data() + handle.icon.size();
  if (std::from_chars(handle.icon.data(), end, index).ptr != end || index < 0) {
    return Fail("not an icon of this system: " + handle.icon);
  }
  useCom();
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
