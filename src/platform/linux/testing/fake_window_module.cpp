// A window shell module of the tests: instead of a window it tells the host it was
// run, with the window's title. Built once of this program's version and once of
// another (QV_FAKE_WINDOW_VERSION), which the program must refuse to run.
#include "common/version.h"
#include "platform/linux/window_shell_gtk.h"

namespace {

quorvane::Status runFake(quorvane::platform::ShellHost& host, const quorvane::platform::WindowOptions& window,
                         quorvane::platform::EmbeddedFiles) {
  host.Call("FakeWindowRan", quorvane::Json::array({window.title}));
  return {};
}

}  // namespace

extern "C" __attribute__((visibility("default")))
const quorvane::platform::WindowShellEntry quorvane_window_shell_entry{QV_FAKE_WINDOW_VERSION, runFake};
