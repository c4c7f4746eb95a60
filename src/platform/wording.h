#pragma once
// What the log tells the user about indexing, in words that are true on this OS:
// the Windows build reads the NTFS master file table and its change journal and
// needs an administrator; the Linux build walks the volume root and watches it.
// The core logs these texts and never names an OS mechanism itself.

#include <string>
#include <vector>

namespace quorvane::platform {

struct IndexWording {
  std::vector<std::string> buildStarting;     // lines when the index build begins
  std::string noCache;                        // no cache database: a full scan follows
  std::string fullScan;                       // the full scan begins
  std::vector<std::string> buildFailedHints;  // after "Error building index: …"
  std::vector<std::string> rootMissingHints;  // instead, when the folder to index does not exist
  std::string watcherRunning;                 // live updates are on
  std::string watcherFailed;                  // prefix of "<text>: <cause>" when they could not start
  std::string watcherStopFailed;              // prefix of "<text>: <cause>" when stopping failed
};

// The texts of this build, fixed for the life of the process.
const IndexWording& IndexTexts();

}  // namespace quorvane::platform
