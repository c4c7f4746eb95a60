#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/launch.h"
#include "platform/windows/shell_execute_windows.h"
#include "platform/windows/spawn_windows.h"

namespace quorvane::platform {
namespace {

// The program a shortcut starts, or empty when it names none (a shell folder).
std::filesystem::path shortcutTarget(const std::filesystem::path& link) {
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::filesystem::path target;
  IShellLinkW* shellLink = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&shellLink)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      wchar_t path[MAX_PATH] = {};
      if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
          SUCCEEDED(shellLink->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH))) {
        target = path;
      }
      file->Release();
    }
    shellLink->Release();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return target;
}

}  // namespace

// The elevation prompt is answered before ShellExecuteExW returns, so a refusal
// reaches the caller as "cancelled by the user".
Status StartElevated(const std::string& path) {
  std::filesystem::path program = win::PathFromText(path);
  if (!program.is_absolute()) return Fail("elevate: not an absolute path: " + path);
  if (win::IsBatchFile(program)) return Fail("elevate: batch files are not run elevated: " + path);
  if (Status st = win::ShellRun({.verb = L"runas", .file = program.native()}); !st) {
    return Fail("elevate " + path, st.error());
  }
  return {};
}

// Shortcuts (.lnk) are what desktop entries are elsewhere. The shell starts the
// shortcut's program with the arguments; when that program is a batch file,
// cmd.exe would read them, so they are checked as for any batch file.
Status LaunchDesktopEntry(const std::string& desktopFile, const std::vector<std::string>& args) {
  std::filesystem::path link = win::PathFromText(desktopFile);
  std::wstring parameters;
  if (!args.empty()) {
    std::filesystem::path target = shortcutTarget(link);
    if (target.empty()) return Fail("not a launchable shortcut: " + desktopFile);
    auto line = win::CommandLine(target, args);
    if (!line) return Fail("shortcut " + desktopFile, line.error());
    // The shell puts the program in front itself; only the arguments are passed.
    std::wstring program = win::QuoteArgument(target.native());
    parameters = line->substr(program.size() + 1);
  }
  if (Status st = win::ShellRun({.verb = L"open", .file = link.native(), .parameters = parameters}); !st) {
    return Fail("shortcut " + desktopFile, st.error());
  }
  return {};
}

Status ShowItemProperties(const std::string& path) {
  if (Status st =
          win::ShellRun({.verb = L"properties", .file = win::PathFromText(path).native(), .invokeItemVerb = true});
      !st) {
    return Fail("file properties", st.error());
  }
  return {};
}

}  // namespace quorvane::platform
