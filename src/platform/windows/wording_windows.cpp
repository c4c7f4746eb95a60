/*
 * Holds the Windows wording for building the file index and watching for changes, in terms of the
 * NTFS MFT and the USN journal, behind a single accessor.
 */
#include "platform/wording.h"

namespace quorvane::platform {

// The texts are built once, on the first call, and last until the program ends, so callers may
// keep the reference.
const IndexWording& IndexTexts() {
  static const IndexWording texts{
      .buildStarting = {"Building file index from NTFS MFT...", "NOTE: This requires Administrator privileges!"},
      .noCache = "[WARN] No cache database found, will perform full MFT scan",
      .fullScan = "Performing full MFT scan...",
      .buildFailedHints = {"Please run the app as Administrator to access NTFS MFT directly",
                           "Alternatively, we can implement a fallback using standard file system scanning"},
      .rootMissingHints = {"The folder to index does not exist; QUORVANE_VOLUME_ROOT names the folder to index"},
      .watcherRunning = "✓ USN journal watcher running for real-time updates",
      .watcherFailed = "Warning: failed to start USN watcher",
      .watcherStopFailed = "Warning: failed to stop USN watcher",
  };
  return texts;
}

}  // namespace quorvane::platform
