#include "notify/first_launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/testing/scratch_dir.h"
#include "platform/fs.h"
#include "platform/linux/notification_stand_in.h"

namespace quorvane::notify {
namespace {
namespace fs = std::filesystem;

// Each test gets a fresh home folder without a marker, so it begins as a first launch.
class FirstLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    homeEnv_ = std::make_unique<platform::testing::ScopedEnv>("HOME", home_.string());
    config_ = home_ / ".local" / "share" / "quorvane";
    log::SetSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // The sink captures this fixture, so it is removed before the members it writes to are
  // destroyed.
  void TearDown() override {
    log::SetSink(nullptr);
    homeEnv_.reset();
  }

  // A notification service that records what it was asked to show.
  Pusher Service(bool accepts = true) {
    // The lambda keeps a pointer to the fixture, so the pusher must not be used after the test
    // ends.
    return [this, accepts](const platform::Notification& n) -> Status {
      shown_.push_back(n);
      if (!accepts) return Fail("notification service: no service");
      return {};
    };
  }

  // Declared before home_, which is initialised from its path; members are built in declaration
  // order and destroyed in reverse.
  ScratchDir tmp_{"qv-first-launch"};
  const fs::path home_ = tmp_.Path();
  fs::path config_;
  std::unique_ptr<platform::testing::ScopedEnv> homeEnv_;
  std::vector<std::string> lines_;
  std::vector<platform::Notification> shown_;
};

TEST_F(FirstLaunchTest, ShownOnceWithMarkerAndIconLeftBehind) {
  ShowFirstLaunchToast(Service());
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].appName, "Quorvane");
  EXPECT_EQ(shown_[0].title, "Quorvane is ready!");
  EXPECT_EQ(shown_[0].body, "Press Ctrl + Space anytime to search");
  EXPECT_EQ(shown_[0].iconFile, config_ / "icon.ico");
  EXPECT_TRUE(shown_[0].longDuration);
  EXPECT_EQ(lines_, (std::vector<std::string>{"First launch detected - showing toast notification",
                                              "✓ Toast notification shown"}));

  EXPECT_EQ(platform::ReadFile(config_ / ".first-launch").value(), "launched");
  // The mask drops the bits outside the permission bits, leaving exactly owner read and write to
  // compare.
  EXPECT_EQ(fs::status(config_ / ".first-launch").permissions() & fs::perms::all, fs::perms(0600));
  std::string icon = platform::ReadFile(config_ / "icon.ico").value();
  EXPECT_EQ(icon, IconPNG());
  // The eight bytes that open every PNG file. The length is given explicitly, and the hex escape
  // ends at the P, which is no hex digit.
  EXPECT_EQ(icon.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(fs::status(config_ / "icon.ico").permissions() & fs::perms::all, fs::perms(0600));

  // The second start shows nothing.
  lines_.clear();
  EXPECT_FALSE(IsFirstLaunch());
  ShowFirstLaunchToast(Service());
  EXPECT_EQ(shown_.size(), 1u);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FirstLaunchTest, DeletedMarkerBringsItBackAndKeepsTheIcon) {
  ShowFirstLaunchToast(Service());
  // Different content shows whether the second launch rewrites the icon: GetIconPath returns an
  // existing file untouched.
  ASSERT_TRUE(platform::WriteFileAtomic(config_ / "icon.ico", "the user's own icon").has_value());
  fs::remove(config_ / ".first-launch");
  EXPECT_TRUE(IsFirstLaunch());
  ShowFirstLaunchToast(Service());
  EXPECT_EQ(shown_.size(), 2u);
  EXPECT_EQ(platform::ReadFile(config_ / "icon.ico").value(), "the user's own icon");
  EXPECT_FALSE(IsFirstLaunch());
}

TEST_F(FirstLaunchTest, ANotificationThatCouldNotBeShownIsNotTriedAgain) {
  ShowFirstLaunchToast(Service(/*accepts=*/false));
  EXPECT_EQ(lines_,
            (std::vector<std::string>{"First launch detected - showing toast notification",
                                      "Warning: Failed to show toast notification: notification service: no service"}));
  EXPECT_EQ(platform::ReadFile(config_ / ".first-launch").value_or(""), "launched");
  EXPECT_FALSE(IsFirstLaunch());
  lines_.clear();
  ShowFirstLaunchToast(Service());
  EXPECT_EQ(shown_.size(), 1u);
  EXPECT_TRUE(lines_.empty()) << "the next start is no first launch";
}

TEST_F(FirstLaunchTest, FilesThatCannotBeWrittenAreReported) {
  // A folder where the write goes first makes each write fail.
  fs::create_directories(config_ / "icon.ico.tmp");
  // With both names taken by folders, the icon and the marker each fail to be written, while the
  // push itself succeeds.
  fs::create_directories(config_ / ".first-launch.tmp");
  ShowFirstLaunchToast(Service());
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_TRUE(shown_[0].iconFile.empty()) << "shown without an icon";
  // The four lines are the detection, the icon warning, the success message and the marker
  // warning, in that order.
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_TRUE(lines_[1].starts_with("Warning: Could not extract icon: ")) << lines_[1];
  EXPECT_EQ(lines_[2], "✓ Toast notification shown");
  EXPECT_TRUE(lines_[3].starts_with("Warning: Failed to mark as launched: ")) << lines_[3];
  EXPECT_TRUE(IsFirstLaunch());
}

TEST_F(FirstLaunchTest, NoConfigFolderMeansNoNotification) {
  // A home that is a file: the configuration folder cannot be made.
  fs::path file = home_ / "not-a-folder";
  ASSERT_TRUE(platform::WriteFileAtomic(file, "x").has_value());
  // Overrides the fixture's HOME for the rest of this test; being a local, it is gone before
  // TearDown runs.
  platform::testing::ScopedEnv fileHome("HOME", file.string());
  ShowFirstLaunchToast(Service());
  EXPECT_TRUE(shown_.empty());
  // A single line, because IsFirstLaunch logs the failure and returns false, which ends the call
  // before the "First launch detected" message.
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("Error getting config dir: ")) << lines_[0];
}

TEST_F(FirstLaunchTest, ThroughTheDesktopNotificationService) {
  platform::testing::PrivateSessionBus bus(home_ / "bus");
  if (!bus.Ok()) GTEST_SKIP() << bus.Why();
  std::optional<platform::testing::ScopedEnv> busEnv(std::in_place, "DBUS_SESSION_BUS_ADDRESS", bus.Address());

  ShowFirstLaunchToast();  // nothing on the bus shows notifications yet
  EXPECT_FALSE(IsFirstLaunch());
  EXPECT_TRUE(lines_.back().starts_with("Warning: Failed to show toast notification: notification service: "))
      << lines_.back();
  fs::remove(config_ / ".first-launch");
  {
    platform::testing::StandInService service(bus.Address());
    ASSERT_TRUE(service.Ok());
    ShowFirstLaunchToast();
    auto calls = service.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "Quorvane is ready!");
    EXPECT_EQ(calls[0].appIcon, "file://" + (config_ / "icon.ico").string());
  }
  busEnv.reset();
  EXPECT_FALSE(IsFirstLaunch());
  EXPECT_EQ(platform::ReadFile(config_ / "icon.ico").value(), IconPNG());
}

}  // namespace
}  // namespace quorvane::notify
