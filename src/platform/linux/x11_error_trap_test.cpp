// The shared Xlib error trap against a private Xvfb.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/linux/test_daemon.h"
#include "platform/linux/x11_error_trap.h"

// Xlib comes last: it defines macros (Status, Bool, None) that clash with C++ names.
#include <X11/Xlib.h>
#undef Status

namespace quorvane::platform {
namespace {

// The clipboard and the hotkey watch connections of their own in one process; an
// error on one must be reported to that one alone, and each error once.
TEST(X11ErrorTrap, EachWatchedConnectionTakesItsOwnErrorOnce) {
  testing::TestDaemon xvfb({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "64x64x24"});
  if (!xvfb.Ok()) GTEST_SKIP() << xvfb.Why();
  const std::string name = ":" + xvfb.Line();
  Display* first = XOpenDisplay(name.c_str());
  Display* second = XOpenDisplay(name.c_str());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  x11::WatchErrors(first);
  x11::WatchErrors(second);

  constexpr Window kNoSuchWindow = 0x3FFFFFF;
  XMapWindow(second, kNoSuchWindow);
  XSync(second, False);
  XSync(first, False);
  EXPECT_EQ(x11::TakeError(first), Success);
  EXPECT_EQ(x11::TakeError(second), BadWindow);
  EXPECT_EQ(x11::TakeError(second), Success) << "taken once";

  // The first error is the one kept until it is taken (then a BadValue follows).
  XMapWindow(first, kNoSuchWindow);
  XUngrabKey(first, AnyKey, 1u << 14, DefaultRootWindow(first));  // an invalid modifier mask
  XSync(first, False);
  EXPECT_EQ(x11::TakeError(first), BadWindow);

  for (Display* d : {first, second}) {
    x11::ForgetErrors(d);
    XCloseDisplay(d);
  }
}

}  // namespace
}  // namespace quorvane::platform
