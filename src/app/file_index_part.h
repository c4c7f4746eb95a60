#pragma once
// The indexer's FileIndex as the application's SearchIndex. The build pipeline and
// the live watcher work on the FileIndex itself and are handed in as hooks; a hook
// that is missing makes its step unavailable (the build then fails with "no index
// build pipeline is available", and the index stays empty and not ready).

#include <functional>
#include <memory>

#include "app/parts.h"
#include "indexer/file_index.h"
#include "indexer/usn_watcher.h"

namespace quorvane::app {

struct FileIndexHooks {
  // Fills the index (cache load or full scan) with its progress reports.
  std::function<Status(indexer::FileIndex&)> build;
  // The live change watcher of a built index.
  std::function<std::unique_ptr<IndexWatcher>(indexer::FileIndex&)> newWatcher;
};

// What a change source other than the platform's default brings to the live
// watcher (indexer/usn_watcher.h); each part left empty keeps the default.
struct LiveWatcherSetup {
  indexer::USNWatcher::SourceOpener open;
  indexer::CatchUpSource catchUp;
  indexer::USNWatcher::ResumeKeeper keep;
};

// The live change watcher (indexer::USNWatcher) over the index's root, with the
// platform's change source. When `loadedFromCache` answers true at Start, the
// watcher first catches up with what changed while the launcher was not running.
std::unique_ptr<IndexWatcher> NewLiveWatcher(indexer::FileIndex& index, std::function<bool()> loadedFromCache = nullptr,
                                             LiveWatcherSetup setup = {});

class FileIndexPart : public SearchIndex {
 public:
  FileIndexPart(indexer::PathStyle style, FileIndexHooks hooks);

  indexer::FileIndex& Index() { return index_; }

  void SetProgressReporter(indexer::ProgressReporter reporter) override;
  Status BuildIndex() override;
  std::unique_ptr<IndexWatcher> NewWatcher() override;
  std::vector<indexer::FileInfo> SmartSearch(std::string_view query) override;
  std::vector<indexer::FileInfo> FindDirectoriesByPartialPath(std::string_view partial) override;
  std::int64_t GetFileCount() override;
  void Close() override;

 private:
  indexer::FileIndex index_;
  FileIndexHooks hooks_;
};

}  // namespace quorvane::app
