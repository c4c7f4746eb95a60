#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "common/eventually.h"
#include "platform/hotkey_source.h"

namespace quorvane::platform {
namespace {

// A grab held by another thread stands for another program holding the combination.
// The refusal leaves the holder working, and once it lets go the combination can be
// taken again.
TEST(WindowsHotkey, ASecondGrabIsRefusedWithTheWarningTextAndEverythingRunsOn) {
  std::atomic<DWORD> holderThread = 0;
  std::atomic<int> presses = 0;
  std::stop_source release;
  std::jthread holder([&] {
    auto first = GrabLauncherHotkey({});
    ASSERT_TRUE(first.has_value()) << first.error().Text();
    holderThread = GetCurrentThreadId();
    while (!release.stop_requested()) {
      auto pressed = (*first)->WaitPress(release.get_token());
      if (pressed.value_or(false)) ++presses;
    }
  });
  ASSERT_TRUE(Eventually([&] { return holderThread.load() != 0; }));
  auto second = GrabLauncherHotkey({});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Text(), "ctrl+space: already taken by another program");
  EXPECT_TRUE(second.error().Is(ErrHotkeyTaken));

  ASSERT_TRUE(PostThreadMessageW(holderThread, WM_HOTKEY, 0, MAKELPARAM(MOD_CONTROL, VK_SPACE)));
  EXPECT_TRUE(Eventually([&] { return presses.load() == 1; }));
  release.request_stop();
  holder.join();
  auto again = GrabLauncherHotkey({});
  EXPECT_TRUE(again.has_value()) << again.error().Text();
}

// Real key presses need a focused window on the X side under Wine; a press reaches
// the thread as the same posted message.
TEST(WindowsHotkey, PressesArriveAndAStopFromAnotherThreadEndsTheWait) {
  auto hotkey = GrabLauncherHotkey({});
  ASSERT_TRUE(hotkey.has_value()) << hotkey.error().Text();
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_HOTKEY, 0, MAKELPARAM(MOD_CONTROL, VK_SPACE)));
  std::stop_source stop;
  EXPECT_TRUE((*hotkey)->WaitPress(stop.get_token()).value());

  std::jthread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE((*hotkey)->WaitPress(stop.get_token()).value());
}

}  // namespace
}  // namespace quorvane::platform
