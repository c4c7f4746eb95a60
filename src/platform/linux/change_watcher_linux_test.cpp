/*
 * Runs the same scenarios with fanotify and inotify on real files in a scratch folder. The
 * watcher's thread passes events to a Recorder, and the tests change files and wait until a
 * matching event has been recorded. Waiting for one change before making the next keeps the steps
 * apart, since the kernel may merge or reorder what happens close together.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "common/testing/scratch_dir.h"
#include "platform/change_watcher.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The temporary stream is closed at the end of the statement, so the text has reached the kernel
// when this returns. An existing file is cut to nothing first.
void touch(const fs::path& p, std::string_view text = "x") { std::ofstream(p) << text; }

// Collects what a watcher reports; `hold` makes the sink block, as a full queue does.
class Recorder {
 public:
  // The sink runs on the watcher's thread and points back to this object, so the recorder must
  // outlive the watcher.
  ChangeSink Sink() {
    return [this](ChangeEvent e) {
      std::unique_lock lock(mu_);
      // Closing also releases a held sink, which then returns false and thereby ends the watcher's
      // thread.
      changed_.wait(lock, [&] { return !hold_ || closed_; });
      if (closed_) return false;
      events_.push_back(std::move(e));
      changed_.notify_all();
      return true;
    };
  }
  void Hold(bool hold) {
    std::lock_guard lock(mu_);
    hold_ = hold;
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    changed_.notify_all();
  }
  // Waits (generously) until an event satisfies `match`.
  template <class Match>
  bool WaitFor(Match&& match) {
    std::unique_lock lock(mu_);
    // Searches everything recorded so far on each wake-up, so an event that came before the call
    // counts too. A match therefore proves that the event arrived, not when it did.
    return changed_.wait_for(lock, 30s, [&] {
      return std::any_of(events_.begin(), events_.end(), [&](const ChangeEvent& e) { return match(e); });
    });
  }
  bool WaitFor(const fs::path& path, std::uint32_t reason) {
    // One shared reason bit is enough, because a watcher may merge several changes to a file into
    // one event.
    return WaitFor([&](const ChangeEvent& e) { return e.Name == path.native() && (e.Reason & reason) != 0; });
  }
  std::vector<ChangeEvent> Events() {
    std::lock_guard lock(mu_);
    // Returns a copy, so that a test can go through it without the lock while the watcher keeps
    // adding events.
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<ChangeEvent> events_;  // guarded by mu_
  bool hold_ = false;                // guarded by mu_
  bool closed_ = false;              // guarded by mu_
};

class ChangeWatcherTest : public ::testing::TestWithParam<ChangeMechanism> {
 protected:
  void SetUp() override {
    log::SetSink([](std::string_view) {});
    root_ = base_ / "root";
    outside_ = base_ / "outside";
    fs::create_directories(root_ / "docs");
    fs::create_directories(outside_);
    touch(root_ / "docs" / "a.txt");
    auto opened = OpenChangeWatcher(root_, GetParam());
    // Only an unprivileged run may skip fanotify; as root, a failure to open is a test failure.
    // After a skip watcher_ stays empty, which TearDown checks for.
    if (!opened && GetParam() == ChangeMechanism::kFanotify && ::geteuid() != 0) {
      GTEST_SKIP() << "fanotify needs privileges: " << opened.error().Text();
    }
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    watcher_ = std::move(*opened);
    EXPECT_EQ(watcher_->Mechanism(), GetParam() == ChangeMechanism::kFanotify ? "fanotify" : "inotify");
    ASSERT_TRUE(watcher_->Start(rec_.Sink()).has_value());
  }
  void TearDown() override {
    // The recorder is closed first: Close joins the watcher's thread, which would never finish
    // while the sink is held.
    rec_.Close();
    if (watcher_) {
      EXPECT_TRUE(watcher_->Close().has_value());
    }
    log::SetSink(nullptr);
  }

  ScratchDir tmp_{"qv-watch"};
  const fs::path base_ = tmp_.Path();
  fs::path root_, outside_;
  Recorder rec_;
  // Declared after rec_ and tmp_, hence destroyed before them, so the thread has ended before its
  // sink and folder go away.
  std::unique_ptr<ChangeWatcher> watcher_;
};

TEST_P(ChangeWatcherTest, ReportsEachKindOfChangeBelowTheRootOnly) {
  // Made before the other changes, so that a wrongly reported event would be in the list checked
  // at the end.
  touch(outside_ / "ignored.txt");
  touch(root_ / "new.txt");
  EXPECT_TRUE(rec_.WaitFor(root_ / "new.txt", kReasonFileCreate));
  // Appending avoids cutting the file, so the overwrite event has to come from the write itself.
  std::ofstream(root_ / "docs" / "a.txt", std::ios::app) << "more";
  EXPECT_TRUE(rec_.WaitFor(root_ / "docs" / "a.txt", kReasonDataOverwrite));
  ::chmod((root_ / "new.txt").c_str(), 0600);
  EXPECT_TRUE(rec_.WaitFor(root_ / "new.txt", kReasonBasicInfoChange));
  fs::rename(root_ / "docs", root_ / "papers");
  EXPECT_TRUE(rec_.WaitFor([&](const ChangeEvent& e) {
    return e.Name == (root_ / "papers").native() && e.OldName == (root_ / "docs").native() &&
           e.Reason == (kReasonRenameOldName | kReasonRenameNewName);
  }));
  // The renamed folder is still watched, under its new name.
  touch(root_ / "papers" / "b.txt");
  EXPECT_TRUE(rec_.WaitFor(root_ / "papers" / "b.txt", kReasonFileCreate));
  fs::remove(root_ / "new.txt");
  EXPECT_TRUE(rec_.WaitFor(root_ / "new.txt", kReasonFileDelete));

  for (const ChangeEvent& e : rec_.Events()) {
    EXPECT_TRUE(e.Name.starts_with(root_.native() + "/")) << e.Name;
    EXPECT_FALSE(e.Rescan);
  }
}

TEST_P(ChangeWatcherTest, FoldersMovedInAreReportedWithTheirContentAndMovedOutAreForgotten) {
  // Made in one go: the inner folders exist before any watch could be placed on them.
  fs::create_directories(root_ / "x" / "y" / "z");
  touch(root_ / "x" / "y" / "z" / "deep.txt");
  EXPECT_TRUE(rec_.WaitFor(root_ / "x" / "y" / "z" / "deep.txt", kReasonFileCreate));
  // The previous file may have been found by listing the new folder; this one, made afterwards,
  // shows that changes in the innermost folder are seen as they happen.
  touch(root_ / "x" / "y" / "z" / "later.txt");
  EXPECT_TRUE(rec_.WaitFor(root_ / "x" / "y" / "z" / "later.txt", kReasonFileCreate));

  fs::create_directories(outside_ / "pack" / "inner");
  touch(outside_ / "pack" / "inner" / "c.txt");
  fs::rename(outside_ / "pack", root_ / "pack");
  EXPECT_TRUE(rec_.WaitFor(root_ / "pack", kReasonRenameNewName));
  EXPECT_TRUE(rec_.WaitFor(root_ / "pack" / "inner" / "c.txt", kReasonFileCreate));
  touch(root_ / "pack" / "inner" / "d.txt");
  EXPECT_TRUE(rec_.WaitFor(root_ / "pack" / "inner" / "d.txt", kReasonFileCreate));

  fs::rename(root_ / "pack", outside_ / "away");
  EXPECT_TRUE(rec_.WaitFor(root_ / "pack", kReasonRenameOldName));
  touch(outside_ / "away" / "inner" / "e.txt");
  // Events are delivered in order, so once the marker has arrived, a report about e.txt would
  // already be in the list.
  touch(root_ / "marker.txt");
  EXPECT_TRUE(rec_.WaitFor(root_ / "marker.txt", kReasonFileCreate));
  for (const ChangeEvent& e : rec_.Events()) {
    EXPECT_EQ(e.Name.find("e.txt"), std::string::npos) << e.Name;
  }
}

TEST_P(ChangeWatcherTest, LostEventsAskForARescan) {
  // The kernel keeps 16384 events per watcher by default; a blocked reader with
  // more than that pending loses some.
  fs::create_directories(root_ / "flood");
  touch(root_ / "flood" / "first");
  // Makes sure the folder is being watched before the flood, or inotify might find the files by
  // listing it and lose no events.
  ASSERT_TRUE(rec_.WaitFor(root_ / "flood" / "first", kReasonFileCreate));
  rec_.Hold(true);
  // Each new file queues at least one event, so 17000 of them exceed the 16384 places even after
  // the reader has taken one buffer's worth.
  for (int i = 0; i < 17000; ++i) touch(root_ / "flood" / std::to_string(i), "");
  rec_.Hold(false);
  EXPECT_TRUE(rec_.WaitFor([&](const ChangeEvent& e) { return e.Rescan && e.Name == root_.native(); }));
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, ChangeWatcherTest,
                         ::testing::Values(ChangeMechanism::kFanotify, ChangeMechanism::kInotify),
                         [](const auto& info) {
                           // Gives the variants readable names, such as
                           // "LostEventsAskForARescan/Inotify", instead of numbers.
                           return std::string(info.param == ChangeMechanism::kFanotify ? "Fanotify" : "Inotify");
                         });

// Resolving the root fails before either mechanism is tried, so this needs no privileges.
TEST(ChangeWatcher, MissingRootFails) { EXPECT_FALSE(OpenChangeWatcher("/nonexistent/qv-watch-root").has_value()); }

}  // namespace
}  // namespace quorvane::platform
