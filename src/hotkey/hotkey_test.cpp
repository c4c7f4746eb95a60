/*
 * Drives HotkeyManager against a fake desktop, so no real key combination is needed. A test puts
 * events into a shared Desktop; the manager's loop thread takes them through
 * FakeSource::WaitPress, and its worker thread then runs the callback, which counts itself in the
 * same Desktop. The log sink writes there too, so tests can check both effects and messages. Since
 * several threads are involved, tests wait for a condition under a time limit instead of assuming
 * that an event has been handled.
 */
#include "hotkey/hotkey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.h"
#include "common/log.h"

namespace quorvane::hotkey {
namespace {

using namespace std::chrono_literals;

// What a fake desktop did; shared with the sources it hands out.
struct Desktop {
  // Guards the fields below, the log included. The log sink locks it as well, so nothing may log
  // while holding it.
  std::mutex mu;
  std::condition_variable_any changed;
  int grabs = 0;            // sources handed out
  int held = 0;             // sources alive
  // The queue belongs to the desktop, not to a source: an event nobody took is read by the next
  // source.
  std::deque<bool> events;  // true: a press; false: the connection breaks
  int callbacks = 0;
  bool release = false;  // lets blocked callbacks return
  std::vector<std::string> log;

  void Send(bool event) {
    std::lock_guard lock(mu);
    events.push_back(event);
    // Sources, blocked callbacks and the test itself all wait on this one condition, so waking a
    // single waiter could wake the wrong one.
    changed.notify_all();
  }
  // Waits (bounded, so a broken build fails instead of hanging) until `done` holds.
  bool WaitFor(auto done) {
    std::unique_lock lock(mu);
    // `done` runs with mu held: it reads the fields directly and must not call Send or Logged,
    // which would lock mu a second time.
    return changed.wait_for(lock, 10s, [&] { return done(); });
  }
};

class FakeSource : public platform::HotkeySource {
 public:
  explicit FakeSource(std::shared_ptr<Desktop> desktop) : desktop_(std::move(desktop)) {}
  ~FakeSource() override {
    std::lock_guard lock(desktop_->mu);
    --desktop_->held;
    desktop_->changed.notify_all();
  }
  Expected<bool> WaitPress(std::stop_token stop) override {
    std::unique_lock lock(desktop_->mu);
    // On a stop request the wait returns whether events are left, so queued events are still
    // delivered first. With none left, false ends the manager's loop without an error.
    if (!desktop_->changed.wait(lock, stop, [&] { return !desktop_->events.empty(); })) return false;
    bool press = desktop_->events.front();
    desktop_->events.pop_front();
    if (!press) return Fail("connection to the display was lost");
    return true;
  }

 private:
  std::shared_ptr<Desktop> desktop_;
};

class HotkeyManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink holds its own reference to the desktop, so a late line from a manager thread still
    // has somewhere to go.
    log::SetSink([d = desktop_](std::string_view line) {
      std::lock_guard lock(d->mu);
      d->log.emplace_back(line);
    });
  }
  void TearDown() override { log::SetSink(nullptr); }

  HotkeyManager::SourceOpener Opener(std::string failure = "") {
    return [d = desktop_, failure](std::stop_token) -> Expected<std::unique_ptr<platform::HotkeySource>> {
      // A failure is returned before anything is counted, so `grabs` and `held` cover successful
      // grabs alone.
      if (!failure.empty()) return Fail(failure);
      std::lock_guard lock(d->mu);
      ++d->grabs;
      ++d->held;
      return std::make_unique<FakeSource>(d);
    };
  }
  HotkeyManager::Callback Counter() {
    return [d = desktop_] {
      std::lock_guard lock(d->mu);
      ++d->callbacks;
      d->changed.notify_all();
    };
  }
  bool Logged(const std::string& line) {
    std::lock_guard lock(desktop_->mu);
    return std::find(desktop_->log.begin(), desktop_->log.end(), line) != desktop_->log.end();
  }

  std::shared_ptr<Desktop> desktop_ = std::make_shared<Desktop>();
};

TEST_F(HotkeyManagerTest, PressesRunTheCallbackUntilUnregistered) {
  HotkeyManager manager(Counter(), Opener(), "Ctrl+Space");
  ASSERT_TRUE(manager.RegisterHotkey().has_value());
  // The manager is already running, so RegisterInBackground returns false and RegisterHotkey
  // reports success without calling the opener.
  ASSERT_TRUE(manager.RegisterHotkey().has_value());
  EXPECT_TRUE(manager.IsRunning());
  EXPECT_EQ(desktop_->grabs, 1) << "registering twice keeps one grab";
  EXPECT_TRUE(Logged("✓ Global hotkey registered: Ctrl+Space"));

  desktop_->Send(true);
  desktop_->Send(true);
  EXPECT_TRUE(desktop_->WaitFor([&] { return desktop_->callbacks == 2; }));
  EXPECT_TRUE(Logged("Hotkey triggered: Ctrl+Space"));

  manager.UnregisterHotkey();
  EXPECT_FALSE(manager.IsRunning());
  // UnregisterHotkey joins the loop thread, which destroys the source and logs its exit before it
  // ends, so no waiting is needed here.
  EXPECT_EQ(desktop_->held, 0) << "released by the time UnregisterHotkey returns";
  EXPECT_TRUE(Logged("Message loop exited, hotkey unregistered"));
  EXPECT_TRUE(Logged("Global hotkey unregistered"));

  // A new registration takes the combination again.
  ASSERT_TRUE(manager.RegisterHotkey().has_value());
  EXPECT_EQ(desktop_->grabs, 2);
}

// A callback that counts itself, notes whether another call overlapped it, and
// returns only once the test lets it.
struct HeldCallback {
  std::shared_ptr<Desktop> desktop;
  // The manager keeps a copy of this callback. Shared pointers let the test's own copy see the
  // same counters.
  std::shared_ptr<std::atomic<int>> inside = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> overlapped = std::make_shared<std::atomic<bool>>(false);
  void operator()() const {
    // fetch_add returns the count before this call: 0 when it is alone, 1 when another call is
    // still inside.
    if (inside->fetch_add(1) > 0) *overlapped = true;
    std::unique_lock lock(desktop->mu);
    ++desktop->callbacks;
    desktop->changed.notify_all();
    // Waiting gives mu up, so the test can read the count and set `release`. The flag stays set,
    // so later calls pass straight through.
    desktop->changed.wait(lock, [&] { return desktop->release; });
    lock.unlock();
    inside->fetch_sub(1);
  }
};

TEST_F(HotkeyManagerTest, PressesRunOneAtATimeInTurnAndNoneIsLost) {
  HeldCallback held{desktop_};
  HotkeyManager manager(held, Opener(), "Ctrl+Space");
  ASSERT_TRUE(manager.RegisterHotkey().has_value());
  desktop_->Send(true);
  desktop_->Send(true);
  desktop_->Send(true);
  // The first callback is blocked while the source has already handed out all three presses, so
  // the other two have to queue behind it.
  ASSERT_TRUE(desktop_->WaitFor([&] { return desktop_->callbacks == 1 && desktop_->events.empty(); }));
  {
    std::lock_guard lock(desktop_->mu);
    desktop_->release = true;
    desktop_->changed.notify_all();
  }
  EXPECT_TRUE(desktop_->WaitFor([&] { return desktop_->callbacks == 3; }));
  EXPECT_FALSE(*held.overlapped) << "two presses ran at once";
  manager.UnregisterHotkey();
}

TEST_F(HotkeyManagerTest, ThePressBeingHandledEndsBeforeTheManagerDoes) {
  HeldCallback held{desktop_};
  auto manager = std::make_unique<HotkeyManager>(held, Opener(), "Ctrl+Space");
  ASSERT_TRUE(manager->RegisterHotkey().has_value());
  desktop_->Send(true);
  desktop_->Send(true);
  // The second press may have only just left the queue. It is dropped all the same, because
  // UnregisterHotkey joins the loop before it clears the pending presses.
  ASSERT_TRUE(desktop_->WaitFor([&] { return desktop_->callbacks == 1 && desktop_->events.empty(); }));
  std::atomic<bool> gone = false;
  // The destructor blocks until the held callback returns, so it needs a thread of its own while
  // the test goes on to release that callback.
  std::thread shutdown([&] {
    manager.reset();
    gone = true;
  });
  // Once the combination is given back, the manager waits for the press it handles.
  ASSERT_TRUE(Eventually([&] { return Logged("Global hotkey unregistered"); }));
  EXPECT_FALSE(gone) << "the manager went while its callback still ran";
  {
    std::lock_guard lock(desktop_->mu);
    desktop_->release = true;
    desktop_->changed.notify_all();
  }
  shutdown.join();
  EXPECT_EQ(*held.inside, 0);
  EXPECT_EQ(desktop_->callbacks, 1) << "a press not yet run when it stopped is dropped";
}

TEST_F(HotkeyManagerTest, FailedRegistrationLeavesTheManagerStopped) {
  HotkeyManager manager(Counter(), Opener("ctrl+space is already taken by another program"), "Ctrl+Space");
  auto st = manager.RegisterHotkey();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "ctrl+space is already taken by another program");
  EXPECT_FALSE(manager.IsRunning());
  // The failed loop's thread is still joinable and gets collected here, but the manager never ran,
  // so no message about unregistering is logged.
  manager.UnregisterHotkey();
  EXPECT_FALSE(Logged("Global hotkey unregistered"));
  EXPECT_FALSE(Logged("✓ Global hotkey registered: Ctrl+Space"));
}

TEST_F(HotkeyManagerTest, LostConnectionStopsAndAllowsRegisteringAgain) {
  HotkeyManager manager(Counter(), Opener(), "Ctrl+Space");
  ASSERT_TRUE(manager.RegisterHotkey().has_value());
  desktop_->Send(false);
  // The loop logs the warning and clears isRunning before it destroys the source, so once `held`
  // is 0 both checks below are settled.
  ASSERT_TRUE(desktop_->WaitFor([&] { return desktop_->held == 0; }));
  EXPECT_TRUE(desktop_->WaitFor([&] { return !manager.IsRunning(); }));
  EXPECT_TRUE(Logged("Warning: Global hotkey stopped: connection to the display was lost"));

  // The loop that ended by itself is joined inside this call before a new one starts.
  ASSERT_TRUE(manager.RegisterHotkey().has_value());
  EXPECT_EQ(desktop_->grabs, 2);
  desktop_->Send(true);
  EXPECT_TRUE(desktop_->WaitFor([&] { return desktop_->callbacks == 1; }));
}

// The combination is taken in the background: registering returns while the desktop
// has not answered, the answer arrives on the loop thread, and unregistering gives a
// registration that still waits up without an answer.
TEST_F(HotkeyManagerTest, RegisteringInTheBackgroundNeverWaitsForTheDesktop) {
  struct Answer {
    std::mutex mu;
    std::condition_variable_any changed;
    bool asked = false, release = false, gaveUp = false;
  };
  auto answer = std::make_shared<Answer>();
  auto slowDesktop = [answer, open = Opener()](std::stop_token stop) {
    std::unique_lock lock(answer->mu);
    answer->asked = true;
    answer->changed.notify_all();
    // Ends on the test's release or on the stop request from UnregisterHotkey; `gaveUp` records
    // which of the two it was.
    answer->changed.wait(lock, stop, [&] { return answer->release; });
    answer->gaveUp = !answer->release;
    lock.unlock();
    // Even when given up this hands out a source; messageLoop then sees the stop request and
    // destroys it without reporting a result.
    return open(stop);
  };
  std::vector<std::string> results;
  std::mutex resultsMu;
  auto record = [&](const Status& st) {
    std::lock_guard lock(resultsMu);
    results.push_back(st ? "ok" : st.error().Text());
  };
  auto asked = [&] {
    std::unique_lock lock(answer->mu);
    return answer->changed.wait_for(lock, std::chrono::seconds(30), [&] { return answer->asked; });
  };

  {
    HotkeyManager manager(Counter(), slowDesktop, "Ctrl+Space");
    ASSERT_TRUE(manager.RegisterInBackground(record));
    ASSERT_TRUE(asked());
    EXPECT_FALSE(manager.IsRunning());
    EXPECT_FALSE(manager.RegisterInBackground(record)) << "one registration at a time";
    {
      std::lock_guard lock(answer->mu);
      answer->release = true;
      answer->changed.notify_all();
    }
    ASSERT_TRUE(Eventually([&] { return manager.IsRunning(); }));
    // isRunning is set before `done` is called, so a running manager may not have recorded its
    // result yet.
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(resultsMu);
      return results == std::vector<std::string>{"ok"};
    }));
    desktop_->Send(true);
    EXPECT_TRUE(desktop_->WaitFor([&] { return desktop_->callbacks == 1; }));
  }
  EXPECT_EQ(desktop_->held, 0);

  // Never answered: unregistering returns, and nobody hears of a result.
  {
    std::lock_guard lock(answer->mu);
    // Both managers share this Answer, so the flags go back to the unanswered state. `gaveUp` is
    // still false from the first round, so a true value below can come only from the second.
    answer->asked = answer->release = false;
  }
  HotkeyManager manager(Counter(), slowDesktop, "Ctrl+Space");
  ASSERT_TRUE(manager.RegisterInBackground(record));
  ASSERT_TRUE(asked());
  manager.UnregisterHotkey();
  EXPECT_TRUE(answer->gaveUp);
  EXPECT_FALSE(manager.IsRunning());
  std::lock_guard lock(resultsMu);
  // The single "ok" is the first manager's; the abandoned registration added nothing.
  EXPECT_EQ(results, std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace quorvane::hotkey
