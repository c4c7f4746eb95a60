/*
 * Holds the previews in a list ordered by use, with a map from identity to list node for lookup.
 * The list, the map and the byte total change together under one mutex.
 */
#include "app/preview_cache.h"

#include <algorithm>
#include <iterator>

namespace quorvane::app {

PreviewCache::PreviewCache(size_t budgetBytes, size_t maxEntryBytes)
    : budget_(budgetBytes), maxEntry_(std::min(maxEntryBytes, budgetBytes)) {}

size_t PreviewCache::Cost(const std::string& identity, const FilePreview& p) {
  constexpr size_t kOverhead = sizeof(Entry) + 64;  // list node and map slot
  return kOverhead + identity.size() + p.Path.size() + p.Name.size() + p.Type.size() + p.Mime.size() + p.Text.size() +
         p.DataURL.size() + p.Note.size();
}

void PreviewCache::eraseLocked(Lru::iterator it) {
  bytes_ -= it->cost;
  // The map key views the string inside the list node, so the map entry has to go first.
  by_.erase(it->identity);
  lru_.erase(it);
}

std::optional<FilePreview> PreviewCache::Lookup(const std::string& identity, const FileStatus& status) {
  MutexLock lock(mu_);
  auto it = by_.find(identity);
  if (it == by_.end()) return std::nullopt;
  // A changed file makes the entry useless for good, so it is dropped at once.
  if (it->second->size != status.size || it->second->modified != status.modified) {
    eraseLocked(it->second);
    return std::nullopt;
  }
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->preview;
}

void PreviewCache::Store(const std::string& identity, const FileStatus& status, FilePreview preview) {
  const size_t cost = Cost(identity, preview);
  MutexLock lock(mu_);
  if (auto it = by_.find(identity); it != by_.end()) eraseLocked(it->second);
  // The entry limit never exceeds the budget, so the eviction below can always make enough room.
  if (cost > maxEntry_) return;
  while (!lru_.empty() && bytes_ + cost > budget_) eraseLocked(std::prev(lru_.end()));
  lru_.push_front(Entry{identity, std::move(preview), status.size, status.modified, cost});
  // Keyed by the node's own string, since the caller's may not outlive this call.
  by_.emplace(lru_.front().identity, lru_.begin());
  bytes_ += cost;
}

PreviewCache::Stats PreviewCache::Usage() const {
  MutexLock lock(mu_);
  return Stats{lru_.size(), bytes_};
}

}  // namespace quorvane::app
