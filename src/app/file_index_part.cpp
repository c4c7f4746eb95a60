/*
 * Adapts one indexer::VolumeIndex to the application's SearchIndex by forwarding. Building,
 * watching and closing go to the volume itself, while searches, the file count and the progress
 * reporter go to the index inside it. NewWatcher wraps the volume's watcher in a LiveWatcher,
 * which owns it.
 */
#include "app/file_index_part.h"

namespace quorvane::app {
namespace {

class LiveWatcher final : public IndexWatcher {
 public:
  explicit LiveWatcher(std::unique_ptr<indexer::VolumeIndex::Watcher> watcher) : watcher_(std::move(watcher)) {}
  Status Start() override { return watcher_->Start(); }
  void Stop() override { watcher_->Stop(); }

 private:
  const std::unique_ptr<indexer::VolumeIndex::Watcher> watcher_;
};

}  // namespace

// `volume` must not be null, as the methods dereference it unchecked.
FileIndexPart::FileIndexPart(std::unique_ptr<indexer::VolumeIndex> volume) : volume_(std::move(volume)) {}

void FileIndexPart::SetProgressReporter(indexer::ProgressReporter reporter) {
  Index().SetProgressReporter(std::move(reporter));
}

Status FileIndexPart::BuildIndex() { return volume_->Build(); }

std::unique_ptr<IndexWatcher> FileIndexPart::NewWatcher() {
  auto watcher = volume_->NewWatcher();
  // A missing watcher is passed on as null; a LiveWatcher around null would fail only later, in
  // Start or Stop.
  return watcher ? std::make_unique<LiveWatcher>(std::move(watcher)) : nullptr;
}

std::vector<indexer::FileInfo> FileIndexPart::SmartSearch(std::string_view query) { return Index().SmartSearch(query); }

std::vector<indexer::FileInfo> FileIndexPart::FindDirectoriesByPartialPath(std::string_view partial) {
  return Index().FindDirectoriesByPartialPath(partial);
}

std::int64_t FileIndexPart::GetFileCount() { return Index().GetFileCount(); }

void FileIndexPart::Close() { volume_->Close(); }

}  // namespace quorvane::app
