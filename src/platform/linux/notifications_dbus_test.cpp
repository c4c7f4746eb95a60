// Notifications against a stand-in notification service on a private session bus.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/linux/notification_stand_in.h"
#include "platform/notifications.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

// The base class points each test at a private bus, which keeps these notifications off the real
// desktop.
class NotificationsTest : public testing::SessionBusTest {
 protected:
  // A function because dir_ has no value until the suite is set up. The icon file is never
  // created, as only its path is turned into a URI.
  static Notification Sample() {
    return {.appName = "Quorvane",
            .title = "Quorvane is ready!",
            .body = "Press Ctrl + Space anytime to search",
            .iconFile = dir_ / "a folder" / "icon.ico",
            .longDuration = true};
  }
};

TEST_F(NotificationsTest, TheServiceReceivesEveryField) {
  testing::StandInService service(bus_->Address());
  ASSERT_TRUE(service.Ok());
  ASSERT_TRUE(ShowNotification(Sample()).has_value());

  Notification plain = Sample();
  // These two changes take the other branches of ShowNotification: an empty icon string, and -1
  // instead of 25000 for the expiry.
  plain.iconFile.clear();
  plain.longDuration = false;
  ASSERT_TRUE(ShowNotification(plain).has_value());

  auto calls = service.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].appName, "Quorvane");
  EXPECT_EQ(calls[0].replacesId, 0u);
  EXPECT_EQ(calls[0].appIcon, "file://" + dir_.string() + "/a%20folder/icon.ico");
  EXPECT_EQ(calls[0].summary, "Quorvane is ready!");
  EXPECT_EQ(calls[0].body, "Press Ctrl + Space anytime to search");
  EXPECT_EQ(calls[0].actions, 0u);
  EXPECT_EQ(calls[0].expireTimeout, 25000);
  EXPECT_EQ(calls[1].appIcon, "");
  EXPECT_EQ(calls[1].expireTimeout, -1) << "the desktop's default";
}

TEST_F(NotificationsTest, FailsWhenNothingShowsIt) {
  // No service on the bus.
  auto st = ShowNotification(Sample());
  ASSERT_FALSE(st.has_value());
  // rfind from position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(st.error().Text().rfind("notification service: ", 0), 0u) << st.error().Text();

  // A service that refuses.
  {
    testing::StandInService service(bus_->Address(), /*refuse=*/true);
    ASSERT_TRUE(service.Ok());
    st = ShowNotification(Sample());
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "notification service: notifications are turned off");
  }

  // No bus at all.
  testing::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string());
  // No socket exists at that path, so connecting fails before any service is called, hence the
  // different prefix.
  st = ShowNotification(Sample());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text().rfind("connect to the session bus: ", 0), 0u) << st.error().Text();
}

}  // namespace
}  // namespace quorvane::platform
