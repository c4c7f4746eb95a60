#include <gtest/gtest.h>

#include "common/settings.h"
#include "platform/wording.h"

namespace quorvane::platform {
namespace {

// Every text the log shows about indexing is true on Linux: it names the folder
// being walked and none of the Windows mechanisms or the administrator.
TEST(IndexWordingLinux, NamesTheRootAndNoWindowsMechanism) {
  const IndexWording& w = IndexTexts();
  std::vector<std::string> all = w.buildStarting;
  all.insert(all.end(), w.buildFailedHints.begin(), w.buildFailedHints.end());
  all.insert(all.end(), w.rootMissingHints.begin(), w.rootMissingHints.end());
  for (const std::string* s : {&w.noCache, &w.fullScan, &w.watcherRunning, &w.watcherFailed, &w.watcherStopFailed})
    all.push_back(*s);
  for (const std::string& text : all) {
    EXPECT_FALSE(text.empty());
    for (const char* windowsWord : {"MFT", "NTFS", "USN", "Administrator", "administrator"})
      EXPECT_EQ(text.find(windowsWord), std::string::npos) << text;
  }
  const std::string& root = settings::VolumeRoot();
  EXPECT_EQ(w.fullScan, "Scanning " + root + "...");
  EXPECT_EQ(w.watcherRunning, "✓ Watching " + root + " for changes");
}

}  // namespace
}  // namespace quorvane::platform
