#include "platform/windows/shell_execute_windows.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "platform/windows/win_text.h"

namespace quorvane::platform::win {

Status ShellRun(const ShellRequest& request) {
  // Shell extensions behind some verbs need a single-threaded apartment; a thread
  // that already has another keeps it, which the shell also accepts.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | (request.invokeItemVerb ? SEE_MASK_INVOKEIDLIST : 0);
  info.lpVerb = request.verb.empty() ? nullptr : request.verb.c_str();
  info.lpFile = request.file.c_str();
  info.lpParameters = request.parameters.empty() ? nullptr : request.parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  BOOL ok = ShellExecuteExW(&info);
  DWORD code = ok ? 0 : GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (!ok) {
    if (code == ERROR_CANCELLED) return Fail("cancelled by the user");
    return std::unexpected(WindowsError(Narrow(request.verb.empty() ? L"open" : request.verb), code));
  }
  return {};
}

}  // namespace quorvane::platform::win
