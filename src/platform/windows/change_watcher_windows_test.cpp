#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "common/eventually.h"
#include "platform/change_watcher.h"
#include "platform/fs.h"
#include "platform/windows/testing/wine.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

class Collected {
 public:
  ChangeSink Sink() {
    return [this](ChangeEvent e) {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(e));
      return true;
    };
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
  std::vector<ChangeEvent> events_;  // guarded by mu_
};

TEST(WindowsChangeWatcher, ReportsCreationsRenamesAndDeletionsBelowTheRoot) {
  fs::path root = TempDir() / win::PathFromText("qv-watch-ü");
  fs::remove_all(root);
  fs::create_directories(root / "sub");
  auto watcher = OpenChangeWatcher(root);
  ASSERT_TRUE(watcher.has_value()) << watcher.error().Text();
  Collected seen;
  ASSERT_TRUE((*watcher)->Start(seen.Sink()).has_value());

  const std::string file = win::PathText(root / "new.txt");
  const std::string renamed = win::PathText(root / "renamed ä.txt");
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
    EXPECT_TRUE(Eventually([&] { return seen.Has(deep, kReasonFileCreate) || seen.Has(deep, kReasonRenameNewName); }));
  }

  EXPECT_TRUE((*watcher)->Close().has_value());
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
