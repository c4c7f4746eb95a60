#include "platform/desktop.h"
#include "platform/windows/shell_execute_windows.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

// "file:///C:/x y.txt" arrives as "/C:/x y.txt": the drive path it means.
std::string drivePath(std::string target) {
  if (target.size() >= 3 && target[0] == '/' && target[2] == ':' &&
      ((target[1] >= 'A' && target[1] <= 'Z') || (target[1] >= 'a' && target[1] <= 'z'))) {
    target.erase(0, 1);
    for (char& c : target) {
      if (c == '/') c = '\\';
    }
  }
  return target;
}

}  // namespace

Status OpenWithDesktop(const std::string& target) {
  std::string t = drivePath(target);
  if (Status st = win::ShellRun({.verb = L"open", .file = win::Widen(t)}); !st) {
    return Fail("open " + t, st.error());
  }
  return {};
}

}  // namespace quorvane::platform
