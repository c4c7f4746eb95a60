#include "common/settings.h"
#include "platform/wording.h"

namespace quorvane::platform {

const IndexWording& IndexTexts() {
  static const IndexWording texts = [] {
    const std::string& root = settings::VolumeRoot();
    IndexWording w;
    w.buildStarting = {"Building file index: scanning " + root + "..."};
    w.noCache = "[WARN] No cache database found, will scan " + root;
    w.fullScan = "Scanning " + root + "...";
    w.buildFailedHints = {"Folders the launcher cannot read are skipped; check that " + root + " is readable"};
    w.rootMissingHints = {root + " does not exist; QUORVANE_VOLUME_ROOT names the folder to index"};
    w.watcherRunning = "✓ Watching " + root + " for changes";
    w.watcherFailed = "Warning: failed to start the file watcher";
    w.watcherStopFailed = "Warning: failed to stop the file watcher";
    return w;
  }();
  return texts;
}

}  // namespace quorvane::platform
