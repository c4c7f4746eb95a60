/*
 * Adapts a FileIndex to the application's search interface and puts the change watcher behind
 * IndexWatcher. Searching, counting and closing pass straight to the owned index, while building
 * and watching go through hooks that receive the same index by reference. A watcher that keeps
 * this reference must not outlive the part.
 */
#include "app/file_index_part.h"

namespace quorvane::app {
namespace {

class LiveWatcher final : public IndexWatcher {
 public:
  LiveWatcher(indexer::FileIndex& index, std::function<bool()> loadedFromCache, LiveWatcherSetup setup)
      : watcher_(index, platform::ChangeMechanism::kAuto, std::move(setup.open)),
        loadedFromCache_(std::move(loadedFromCache)) {
    // Empty functions are not passed on, so the watcher keeps its own defaults for them.
    if (setup.catchUp) watcher_.SetCatchUpSource(std::move(setup.catchUp));
    if (setup.keep) watcher_.SetResumeKeeper(std::move(setup.keep));
  }
  // Asked at Start and not at construction, so the answer can reflect a build that ran in between;
  // an empty function counts as false.
  Status Start() override { return watcher_.Start(loadedFromCache_ && loadedFromCache_()); }
  void Stop() override { watcher_.Stop(); }

 private:
  indexer::USNWatcher watcher_;
  const std::function<bool()> loadedFromCache_;
};

}  // namespace

std::unique_ptr<IndexWatcher> NewLiveWatcher(indexer::FileIndex& index, std::function<bool()> loadedFromCache,
                                             LiveWatcherSetup setup) {
  return std::make_unique<LiveWatcher>(index, std::move(loadedFromCache), std::move(setup));
}

FileIndexPart::FileIndexPart(indexer::PathStyle style, FileIndexHooks hooks)
    : index_(std::move(style)), hooks_(std::move(hooks)) {}

void FileIndexPart::SetProgressReporter(indexer::ProgressReporter reporter) {
  index_.SetProgressReporter(std::move(reporter));
}

Status FileIndexPart::BuildIndex() {
  if (!hooks_.build) return Fail("no index build pipeline is available");
  return hooks_.build(index_);
}

std::unique_ptr<IndexWatcher> FileIndexPart::NewWatcher() {
  // Without the hook the result is null, which the caller has to test for.
  return hooks_.newWatcher ? hooks_.newWatcher(index_) : nullptr;
}

std::vector<indexer::FileInfo> FileIndexPart::SmartSearch(std::string_view query) { return index_.SmartSearch(query); }

std::vector<indexer::FileInfo> FileIndexPart::FindDirectoriesByPartialPath(std::string_view partial) {
  return index_.FindDirectoriesByPartialPath(partial);
}

std::int64_t FileIndexPart::GetFileCount() { return index_.GetFileCount(); }

void FileIndexPart::Close() { index_.Close(); }

}  // namespace quorvane::app
