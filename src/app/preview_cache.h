#pragma once
// Previews kept per file while the file's size and modification time stay the same,
// within a byte budget.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/preview_types.h"
#include "common/thread_annotations.h"

namespace quorvane::app {

inline constexpr size_t kPreviewCacheBudgetBytes = size_t{32} << 20;
// A larger preview (an inlined image) is served but not kept: a few of them would
// fill the budget, and reading the file again costs little next to showing it.
inline constexpr size_t kPreviewCacheMaxEntryBytes = size_t{1} << 20;

// Previews by file identity, valid while the file's size and modification time
// match; least recently used first out when the stored previews exceed the budget.
// Safe from any thread.
class PreviewCache {
 public:
  explicit PreviewCache(size_t budgetBytes = kPreviewCacheBudgetBytes,
                        size_t maxEntryBytes = kPreviewCacheMaxEntryBytes);

  // A hit also makes the entry the most recently used.
  std::optional<FilePreview> Lookup(const std::string& identity, const FileStatus& status);
  // Replaces the entry of `identity`; a preview costing more than the entry limit
  // is not stored (and drops an older entry of that identity).
  void Store(const std::string& identity, const FileStatus& status, FilePreview preview);

  struct Stats {
    size_t entries = 0;
    size_t bytes = 0;
  };
  Stats Usage() const;

  // What an entry is charged: its texts and a fixed overhead.
  static size_t Cost(const std::string& identity, const FilePreview& preview);

 private:
  struct Entry {
    std::string identity;
    FilePreview preview;
    std::int64_t size = 0;
    std::filesystem::file_time_type modified{};
    size_t cost = 0;
  };
  using Lru = std::list<Entry>;  // most recently used first

  void eraseLocked(Lru::iterator it) QV_REQUIRES(mu_);

  const size_t budget_;
  const size_t maxEntry_;
  mutable Mutex mu_;
  Lru lru_ QV_GUARDED_BY(mu_);
  std::unordered_map<std::string_view, Lru::iterator> by_ QV_GUARDED_BY(mu_);  // keys view Entry::identity
  size_t bytes_ QV_GUARDED_BY(mu_) = 0;
};

}  // namespace quorvane::app
