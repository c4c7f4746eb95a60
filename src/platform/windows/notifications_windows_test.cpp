/*
 * Shows one real notification and checks that the shell accepts it; the call returns on
 * acceptance, without waiting for the balloon to close.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/notifications.h"
#include "platform/windows/testing/wine.h"

namespace quorvane::platform {
namespace {

// The notification area needs a desktop: under Wine, an X display.
TEST(WindowsNotification, TheNotificationAreaAcceptsTheBalloon) {
  if (testing::RunningUnderWine() && std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "Wine without an X display has no notification area";
  }
  // The missing icon file makes the code fall back to the stock application icon, and the body
  // carries non-ASCII text through the widening.
  Status shown = ShowNotification({.appName = "Quorvane",
                                   .title = "Quorvane is running",
                                   .body = "Press Ctrl+Space to search — ü 日本",
                                   .iconFile = "C:\\does\\not\\exist.ico",
                                   .longDuration = false});
  EXPECT_TRUE(shown.has_value()) << shown.error().Text();
}

}  // namespace
}  // namespace quorvane::platform
