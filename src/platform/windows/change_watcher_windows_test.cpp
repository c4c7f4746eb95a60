#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "common/eventually.h"
#include "common/testing/scratch_dir.h"
#include "platform/change_watcher.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/windows/change_watcher_windows.h"
#include "platform/windows/testing/wine.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

class Collected {
 public:
  // While held, the sink keeps the watcher's thread at the first event it gets,
  // as a slow consumer would.
  explicit Collected(bool held = false) : held_(held) {}

  ChangeSink Sink() {
    return [this](ChangeEvent e) {
      std::unique_lock lock(mu_);
      events_.push_back(std::move(e));
      released_.wait(lock, [&] { return !held_; });
      return true;
    };
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    released_.notify_all();
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return events_.size();
  }
  bool HasRescan(const std::string& name) {
    std::lock_guard lock(mu_);
    for (const ChangeEvent& e : events_) {
      if (e.Rescan && e.Name == name) return true;
    }
    return false;
  }
  // An event naming `name` with all bits of `reason` (and `oldName`, when given).
  bool Has(const std::string& name, std::uint32_t reason, std::optional<std::string> oldName = std::nullopt) {
    std::lock_guard lock(mu_);
    for (const ChangeEvent& e : events_) {
      if (e.Name == name && (e.Reason & reason) == reason && (!oldName || e.OldName == *oldName)) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::condition_variable released_;
  bool held_;                        // guarded by mu_
  std::vector<ChangeEvent> events_;  // guarded by mu_
};

// The temporary folder, and under Wine also a folder of the Unix side (Z:\...).
std::vector<fs::path> watchedParents() {
  std::vector<fs::path> parents{TempDir()};
  if (testing::ScratchDir() != TempDir()) parents.push_back(testing::ScratchDir());
  return parents;
}

TEST(WindowsChangeWatcher, ReportsCreationsRenamesAndDeletionsBelowTheRoot) {
  for (const fs::path& parent : watchedParents()) {
    SCOPED_TRACE(win::PathText(parent));
    fs::path root = parent / win::PathFromText("qv-watch-ü");
    fs::remove_all(root);
    fs::create_directories(root / "sub");
    auto watcher = OpenChangeWatcher(root);
    ASSERT_TRUE(watcher.has_value()) << watcher.error().Text();
    Collected seen;
    ASSERT_TRUE((*watcher)->Start(seen.Sink()).has_value());

    const std::string file = win::PathText(root / "new.txt");
    const std::string renamed = win::PathText(root / win::PathFromText("renamed ä.txt"));
    ASSERT_TRUE(WriteFileAtomic(win::PathFromText(file), "x").has_value());
    EXPECT_TRUE(Eventually([&] { return seen.Has(file, kReasonFileCreate) || seen.Has(file, kReasonRenameNewName); }));
    fs::rename(win::PathFromText(file), win::PathFromText(renamed));
    EXPECT_TRUE(Eventually([&] { return seen.Has(renamed, kReasonRenameNewName | kReasonRenameOldName, file); }));
    fs::remove(win::PathFromText(renamed));
    EXPECT_TRUE(Eventually([&] { return seen.Has(renamed, kReasonFileDelete); }));

    // Deeper folders are reported too; Wine 8 does not report changes inside
    // folders that existed before the watch began.
    if (!testing::RunningUnderWine()) {
      const std::string deep = win::PathText(root / "sub" / "deep.txt");
      ASSERT_TRUE(WriteFileAtomic(win::PathFromText(deep), "x").has_value());
      EXPECT_TRUE(
          Eventually([&] { return seen.Has(deep, kReasonFileCreate) || seen.Has(deep, kReasonRenameNewName); }));
    }

    EXPECT_TRUE((*watcher)->Close().has_value());
    EXPECT_TRUE((*watcher)->Close().has_value());
    std::error_code ec;
    fs::remove_all(root, ec);
  }
}

// The thread that starts a watch may end right after, as a start-up thread does;
// the watch goes on without it.
TEST(WindowsChangeWatcher, TheWatchOutlivesTheThreadThatStartedIt) {
  const quorvane::ScratchDir folder("qv-watch-starter", testing::ScratchDir());
  const fs::path& root = folder.Path();
  auto watcher = OpenChangeWatcher(root);
  ASSERT_TRUE(watcher.has_value()) << watcher.error().Text();
  Collected seen;
  std::jthread([&] { EXPECT_TRUE((*watcher)->Start(seen.Sink()).has_value()); }).join();

  const std::string file = win::PathText(root / "made later.txt");
  ASSERT_TRUE(WriteFileAtomic(root / "made later.txt", "x").has_value());
  EXPECT_TRUE(Eventually([&] { return seen.Has(file, kReasonFileCreate) || seen.Has(file, kReasonRenameNewName); }));
  EXPECT_FALSE(seen.HasRescan(win::PathText(root)));
  EXPECT_TRUE((*watcher)->Close().has_value());
}

// More changes than the buffer holds arrive while the consumer is busy: the system
// keeps none of them, so the whole root is named for a rescan, and later changes
// are reported again.
TEST(WindowsChangeWatcher, AnOverflowIsARescanOfTheRootAndTheWatchGoesOn) {
  const quorvane::ScratchDir folder("qv-watch-overflow", testing::ScratchDir());
  const fs::path& root = folder.Path();
  auto watcher = win::OpenDirectoryWatcher(root, 128);
  ASSERT_TRUE(watcher.has_value()) << watcher.error().Text();
  Collected seen(/*held=*/true);
  ASSERT_TRUE((*watcher)->Start(seen.Sink()).has_value());

  ASSERT_TRUE(WriteFileAtomic(root / "first.txt", "x").has_value());
  ASSERT_TRUE(Eventually([&] { return seen.Count() > 0; }));
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(WriteFileAtomic(root / ("a rather long file name to fill the buffer " + std::to_string(i)), "x"));
  }
  seen.Release();
  EXPECT_TRUE(Eventually([&] { return seen.HasRescan(win::PathText(root)); }));

  const std::string after = win::PathText(root / "after.txt");
  ASSERT_TRUE(WriteFileAtomic(root / "after.txt", "x").has_value());
  EXPECT_TRUE(Eventually([&] { return seen.Has(after, kReasonFileCreate) || seen.Has(after, kReasonRenameNewName); }));
  EXPECT_TRUE((*watcher)->Close().has_value());
}

// Under Wine the folders the index watches are changed by Unix programs too; what
// they make is reported like what Windows programs make.
TEST(WindowsChangeWatcher, ReportsFilesAUnixProgramMakes) {
  if (!testing::RunningUnderWine()) GTEST_SKIP() << "the Unix side exists only under Wine";
  const fs::path touch = L"Z:\\usr\\bin\\touch";
  if (!fs::exists(touch)) GTEST_SKIP() << "no touch program on the Unix side";
  const fs::path root = testing::ScratchDir() / "qv-watch-unix";
  fs::remove_all(root);
  fs::create_directories(root);
  auto watcher = OpenChangeWatcher(root);
  ASSERT_TRUE(watcher.has_value()) << watcher.error().Text();
  Collected seen;
  ASSERT_TRUE((*watcher)->Start(seen.Sink()).has_value());

  Status made = StartProcess({win::PathText(touch), "/tmp/qv-watch-unix/made outside.txt"}, std::chrono::seconds(60));
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  EXPECT_TRUE(Eventually([&] { return seen.Has(win::PathText(root / "made outside.txt"), kReasonFileCreate); }));
  EXPECT_TRUE((*watcher)->Close().has_value());
  std::error_code ec;
  fs::remove_all(root, ec);
}

TEST(WindowsChangeWatcher, RefusesWhatItCannotWatch) {
  EXPECT_FALSE(OpenChangeWatcher(TempDir() / "qv-no-such-folder").has_value());
  EXPECT_FALSE(OpenChangeWatcher(TempDir(), ChangeMechanism::kFanotify).has_value());
}

}  // namespace
}  // namespace quorvane::platform
