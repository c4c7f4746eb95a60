#include "platform/desktop.h"
#include "platform/process.h"

namespace quorvane::platform {
namespace {

// A handler gets this long to report a failure; one that stays in the foreground
// (a browser started by xdg-open's generic mode) is left running after it.
constexpr std::chrono::milliseconds kHandlerWait{3000};

bool notFound(const Error& e) { return e.Is(ErrProgramNotFound); }

}  // namespace

Status OpenWithDesktop(const std::string& t) {
  Status st = StartProcess({"xdg-open", t}, kHandlerWait);
  if (st || !notFound(st.error())) return st;
  st = StartProcess({"gio", "open", t}, kHandlerWait);
  if (st || !notFound(st.error())) return st;
  return Fail("no desktop handler to open " + t + " (neither xdg-open nor gio is installed)");
}

}  // namespace quorvane::platform
