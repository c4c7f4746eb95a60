// The hotkey against a real X server: a private Xvfb started by the suite, key
// presses sent with xdotool through XTEST.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/hotkey_source.h"
#include "platform/linux/hotkey_linux.h"
#include "platform/linux/test_daemon.h"

// Xlib comes last: it defines macros (Status, Bool, None) that clash with C++ names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace quorvane::platform {
namespace {

using namespace std::chrono_literals;

// Counts the presses one grab reports, on the thread that grabbed.
class PressCounter {
 public:
  // Grabs on the listening thread; the result of the grab is returned here.
  Status Start(KeyCombo combo = kCtrlSpace) {
    std::promise<Status> started;
    auto result = started.get_future();
    thread_ = std::jthread([this, &started, combo](std::stop_token stop) {
      auto source = GrabHotkeyX11(combo);
      if (!source) {
        started.set_value(Fail(source.error()));
        return;
      }
      started.set_value({});
      for (;;) {
        auto pressed = (*source)->WaitPress(stop);
        if (!pressed || !*pressed) break;
        std::lock_guard lock(mu_);
        ++presses_;
        changed_.notify_all();
      }
    });
    Status st = result.get();
    if (!st) thread_.join();
    return st;
  }

  // Stops listening; the grab is released when this returns.
  void Stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

  // Waits until at least `n` presses came (a generous bound keeps a broken build from
  // hanging), then lets late events arrive so that extra presses would show.
  int PressesAfter(int n) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, 20s, [&] { return presses_ >= n; });
    lock.unlock();
    std::this_thread::sleep_for(300ms);
    lock.lock();
    return presses_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int presses_ = 0;  // guarded by mu_
  std::jthread thread_;
};

class HotkeyX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = std::make_unique<testing::TestDaemon>(std::vector<std::string>{
        "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "320x240x24"});
    if (xvfb_->Ok()) {
      display_ = ":" + xvfb_->Line();
      displayEnv_ = std::make_unique<testing::ScopedEnv>("DISPLAY", display_);
    }
  }
  static void TearDownTestSuite() {
    displayEnv_.reset();
    xvfb_.reset();
  }
  void SetUp() override {
    if (!xvfb_->Ok()) GTEST_SKIP() << xvfb_->Why();
    if (testing::FindOnPath("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  }

  static ::testing::AssertionResult Started(PressCounter& counter, KeyCombo combo = kCtrlSpace) {
    auto st = counter.Start(combo);
    if (st) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << st.error().Text();
  }

  static void Xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

  // Another client asking for Ctrl+Space (plain Ctrl only, as a careless program
  // would); `granted` tells whether the server gave it.
  static void GrabAsOtherClient(Display*& other, bool& granted) {
    static int lastError;
    lastError = Success;
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
      lastError = e->error_code;
      return 0;
    });
    other = XOpenDisplay(display_.c_str());
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_space), ControlMask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);
    XSetErrorHandler(previous);
    granted = lastError == Success;
  }

  // Lets go and waits until the server has processed it (closing alone is not
  // processed before the next client's request).
  static void ReleaseAsOtherClient(Display* other) {
    XUngrabKey(other, XKeysymToKeycode(other, XK_space), ControlMask, DefaultRootWindow(other));
    XSync(other, False);
    XCloseDisplay(other);
  }

  static inline std::unique_ptr<testing::TestDaemon> xvfb_;
  static inline std::unique_ptr<testing::ScopedEnv> displayEnv_;
  static inline std::string display_;
};

TEST_F(HotkeyX11Test, EachPressIsReportedOnceWhateverTheLockKeys) {
  PressCounter counter;
  ASSERT_TRUE(Started(counter));
  Xdotool("key ctrl+space");
  EXPECT_EQ(counter.PressesAfter(1), 1);

  Xdotool("key Caps_Lock key ctrl+space key Caps_Lock");
  EXPECT_EQ(counter.PressesAfter(2), 2) << "with Caps Lock on";

  Xdotool("key Num_Lock key ctrl+space");
  EXPECT_EQ(counter.PressesAfter(3), 3) << "with Num Lock on";
  Xdotool("key Caps_Lock key ctrl+space key Caps_Lock key Num_Lock");
  EXPECT_EQ(counter.PressesAfter(4), 4) << "with both on";

  // Space alone and other Ctrl combinations stay with the focused window.
  Xdotool("key space key ctrl+a key ctrl+space");
  EXPECT_EQ(counter.PressesAfter(5), 5);
  counter.Stop();
}

// A combination the user chose is grabbed with its own modifiers, and nothing less.
TEST_F(HotkeyX11Test, TheChosenCombinationIsGrabbed) {
  struct Case {
    const char* accelerator;
    const char* other;  // a near miss that stays with the focused window
    const char* press;
  };
  for (const Case c : {Case{"<Super>space", "ctrl+space", "super+space"}, Case{"<Ctrl><Alt>k", "ctrl+k", "ctrl+alt+k"},
                       Case{"F12", "F11", "F12"}}) {
    SCOPED_TRACE(c.accelerator);
    auto combo = ParseHotkey(c.accelerator);
    ASSERT_TRUE(combo.has_value()) << combo.error().Text();
    PressCounter counter;
    ASSERT_TRUE(Started(counter, *combo));
    Xdotool(std::string("key ") + c.other + " key " + c.press);
    EXPECT_EQ(counter.PressesAfter(1), 1);
    counter.Stop();
  }
}

TEST_F(HotkeyX11Test, HoldingTheKeysDownIsOnePress) {
  PressCounter counter;
  ASSERT_TRUE(Started(counter));
  // Long enough for the server's auto-repeat (660 ms delay, then 25 per second).
  Xdotool("keydown ctrl+space sleep 1.5 keyup ctrl+space");
  Xdotool("key ctrl+space");
  EXPECT_EQ(counter.PressesAfter(2), 2);
  counter.Stop();
}

TEST_F(HotkeyX11Test, GrabHeldByAnotherClientFailsAndIsFreeAfterRelease) {
  bool granted = false;
  Display* other = nullptr;
  ASSERT_NO_FATAL_FAILURE(GrabAsOtherClient(other, granted));
  ASSERT_TRUE(granted);
  PressCounter counter;
  auto st = counter.Start();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "ctrl+space: already taken by another program");
  EXPECT_TRUE(st.error().Is(ErrHotkeyTaken));
  ReleaseAsOtherClient(other);

  // Once the other client lets go the grab succeeds; once we let go the other client
  // can have it again.
  ASSERT_TRUE(Started(counter));
  ASSERT_NO_FATAL_FAILURE(GrabAsOtherClient(other, granted));
  EXPECT_FALSE(granted) << "held by us";
  XCloseDisplay(other);
  counter.Stop();
  ASSERT_NO_FATAL_FAILURE(GrabAsOtherClient(other, granted));
  EXPECT_TRUE(granted) << "released by us";
  ReleaseAsOtherClient(other);
}

TEST(HotkeyX11NoDisplayTest, FailsClearlyWithoutADisplay) {
  testing::ScopedEnv noDisplay("DISPLAY", std::nullopt);
  auto source = GrabHotkeyX11(kCtrlSpace);
  ASSERT_FALSE(source.has_value());
  EXPECT_EQ(source.error().Text(), "cannot open display: DISPLAY is not set");
}

}  // namespace
}  // namespace quorvane::platform
