#pragma once
// The indexer's index of one volume (indexer/volume_index.h) as the application's
// SearchIndex, with its live watcher as the IndexWatcher.

#include <memory>

#include "app/parts.h"
#include "indexer/volume_index.h"

namespace quorvane::app {

class FileIndexPart : public SearchIndex {
 public:
  explicit FileIndexPart(std::unique_ptr<indexer::VolumeIndex> volume);

  indexer::FileIndex& Index() { return volume_->Index(); }

  void SetProgressReporter(indexer::ProgressReporter reporter) override;
  Status BuildIndex() override;
  std::unique_ptr<IndexWatcher> NewWatcher() override;
  std::vector<indexer::FileInfo> SmartSearch(std::string_view query) override;
  std::vector<indexer::FileInfo> FindDirectoriesByPartialPath(std::string_view partial) override;
  std::int64_t GetFileCount() override;
  void Close() override;

 private:
  const std::unique_ptr<indexer::VolumeIndex> volume_;
};

}  // namespace quorvane::app
