#include "indexer/usn_watcher.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <unordered_map>

#include "common/heap.h"
#include "common/log.h"
#include "common/path_text.h"
#include "common/thread_annotations.h"
#include "indexer/cache_database.h"
#include "platform/wording.h"

namespace quorvane::indexer {

namespace {

// Reason sets of the change journal and what each asks of the index; the first
// that meets an event's reason applies.
constexpr std::uint32_t kRemoveReasons = 0x1200;  // FILE_DELETE, RENAME_OLD_NAME
constexpr std::uint32_t kCreateReasons = 0x2100;  // FILE_CREATE, RENAME_NEW_NAME
// Data, named data, extended attributes, security, indexing, basic information,
// hard links, compression, encryption, object id, reparse point and stream changes.
constexpr std::uint32_t kContentReasons = 0x3FCC77;

// Changes read in one go share one database transaction, up to this many.
constexpr int kBatchLimit = 4096;
// Gone paths kept for a later folder rename to place.
constexpr size_t kMissedLimit = 4096;

}  // namespace

// The bounded queue between the change source's thread and the consumer.
class EventQueue {
 public:
  explicit EventQueue(size_t capacity) : capacity_(capacity) {}

  // Waits while the queue is full; false once it is closed.
  bool Push(platform::ChangeEvent e) {
    MutexLock lock(mu_);
    notFull_.wait(lock, [&]() QV_REQUIRES(mu_) { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(e));
    notEmpty_.notify_one();
    return true;
  }
  // The next event; nullopt once closed or asked to stop.
  std::optional<platform::ChangeEvent> Pop(std::stop_token stop) {
    MutexLock lock(mu_);
    if (!notEmpty_.wait(lock, stop, [&]() QV_REQUIRES(mu_) { return closed_ || !items_.empty(); }) || closed_)
      return std::nullopt;
    return takeLocked();
  }
  std::optional<platform::ChangeEvent> TryPop() {
    MutexLock lock(mu_);
    if (closed_ || items_.empty()) return std::nullopt;
    return takeLocked();
  }
  void Close() {
    MutexLock lock(mu_);
    closed_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

 private:
  platform::ChangeEvent takeLocked() QV_REQUIRES(mu_) {
    platform::ChangeEvent e = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return e;
  }

  const size_t capacity_;
  Mutex mu_;
  std::condition_variable_any notFull_;
  std::condition_variable_any notEmpty_;
  std::deque<platform::ChangeEvent> items_ QV_GUARDED_BY(mu_);
  bool closed_ QV_GUARDED_BY(mu_) = false;
};

std::string normalizePath(const PathStyle& style, std::string_view path) {
  if (path.empty()) return {};
  std::string cleaned = style.Clean(style.NormalizeSeparators(path));
  if (style.IsWindows() && cleaned.size() > 1 && cleaned[1] == ':') {
    cleaned[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cleaned[0])));
  }
  return cleaned;
}

std::string normalizeDriveLetter(std::string_view text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return {};
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(text.front()))));
}

USNWatcher::USNWatcher(FileIndex& index, platform::ChangeMechanism mechanism, SourceOpener open)
    : index_(index), mechanism_(mechanism), open_(std::move(open)) {}

USNWatcher::~USNWatcher() { Stop(); }

Status USNWatcher::Start(bool catchUpFirst) {
  if (started_) return {};
  const PathStyle& style = index_.Style();
  if (style.IsWindows() && normalizeDriveLetter(index_.DriveLetter()).empty()) return {};
  // The index's own root: a whole drive, or the folder an index is narrowed to.
  std::string root = normalizePath(style, style.Root());

  auto volume = platform::OpenVolumeSource(root);
  if (!volume) return Fail(volume.error());
  auto events = std::make_shared<EventQueue>(kQueueCapacity);
  auto watcher = open_ ? open_(root) : platform::OpenChangeWatcher(root, mechanism_);
  if (!watcher) return Fail(watcher.error());
  if (Status started = (*watcher)->Start([events](platform::ChangeEvent e) { return events->Push(std::move(e)); });
      !started) {
    (void)(*watcher)->Close();
    return started;
  }
  root_ = std::move(root);
  volume_ = std::move(*volume);
  watcher_ = std::move(*watcher);
  events_ = std::move(events);
  started_ = true;
  consumer_ = std::jthread([this, catchUpFirst](std::stop_token stop) {
    if (catchUpFirst) {
      catchUp("cached start", stop);
      keepResume();
    }
    consumeEvents(stop);
  });
  log::Printf("[index] Watching {} for changes ({})", root_, watcher_->Mechanism());
  return {};
}

void USNWatcher::Stop() {
  if (!started_) return;
  // Closing the queue first frees a change source blocked on a full queue.
  events_->Close();
  if (Status closed = watcher_->Close(); !closed)
    log::Printf("{}: {}", platform::IndexTexts().watcherStopFailed, closed.error());
  consumer_.request_stop();
  if (consumer_.joinable()) consumer_.join();
  watcher_.reset();
  events_.reset();
  volume_.reset();
  started_ = false;
}

void USNWatcher::consumeEvents(std::stop_token stop) {
  while (std::optional<platform::ChangeEvent> event = events_->Pop(stop)) {
    {
      FileIndex::WriteBatch batch(index_);
      handleEvent(*event, stop);
      for (int n = 1; n < kBatchLimit && !stop.stop_requested(); ++n) {
        event = events_->TryPop();
        if (!event) break;
        handleEvent(*event, stop);
      }
    }
    keepResume();
  }
}

void USNWatcher::keepResume() {
  if (!resume_) return;
  if (resumeKeeper_) resumeKeeper_(*resume_);
  resume_.reset();
}

void USNWatcher::handleEvent(const platform::ChangeEvent& event, std::stop_token stop) {
  // Only a mark after an applied change is kept: keeping one writes the database,
  // whose own records would otherwise bring the next mark, without end.
  if (event.Resume && appliedSinceMark_ && !resume_) {
    resume_ = event.Resume;
    appliedSinceMark_ = false;
  }
  if (event.Rescan) {
    catchUp("lost events", stop);
    return;
  }
  const std::string path = normalizePath(index_.Style(), event.Name);
  if (path.empty() || ownFile(path)) return;
  appliedSinceMark_ = true;
  if (!event.OldName.empty()) {
    renamePath(normalizePath(index_.Style(), event.OldName), path);
  } else if ((event.Reason & kRemoveReasons) != 0) {
    removePath(path);
  } else if ((event.Reason & (kCreateReasons | kContentReasons)) != 0) {
    refreshPath(path);
  }
}

bool USNWatcher::ownFile(std::string_view path) const {
  const BinaryCache* cache = index_.AttachedCache();
  if (cache == nullptr) return false;
  // The database, its journal files, and the path cache file.
  return path.starts_with(PathToUtf8(cache->FilePath())) || path == PathToUtf8(cache->PathCachePath());
}

std::string USNWatcher::parentOf(const std::string& path) const {
  if (path == root_) return {};
  const PathStyle& style = index_.Style();
  size_t cut = path.size();
  while (cut > 0 && !style.IsSeparator(path[cut - 1])) --cut;
  if (cut == 0) return {};
  std::string dir = path.substr(0, cut);
  return normalizePath(style, dir);
}

Expected<FileEntry> USNWatcher::buildFileEntry(const std::string& path) const {
  if (volume_ == nullptr) return Fail("change watcher not started");
  return volume_->EntryForPath(path);
}

void USNWatcher::removePath(const std::string& path) {
  if (auto ref = index_.GetFileRefByPath(path)) index_.RemoveByReference(*ref);
}

void USNWatcher::refreshPath(const std::string& path) {
  auto entry = buildFileEntry(path);
  if (!entry) {
    // Gone again (perhaps with a folder renamed meanwhile), or unreadable.
    if (missed_.size() == kMissedLimit) missed_.pop_front();
    missed_.push_back(path);
    return;
  }
  // The root itself is never a record.
  if (entry->FileReferenceNumber == entry->ParentReferenceNumber) return;
  ensureParent(parentOf(path));
  index_.UpsertEntry(*entry);
}

void USNWatcher::ensureParent(const std::string& dir) {
  if (dir.empty() || dir == root_ || index_.GetFileRefByPath(dir)) return;
  auto entry = buildFileEntry(dir);
  if (!entry || entry->FileReferenceNumber == entry->ParentReferenceNumber) return;
  // Missing ancestors go in from the root side down.
  if (const std::string parent = parentOf(dir); parent != dir) ensureParent(parent);
  index_.UpsertEntry(*entry);
}

void USNWatcher::renamePath(const std::string& from, const std::string& to) {
  const std::optional<std::uint64_t> before = index_.GetFileRefByPath(from);
  auto entry = buildFileEntry(to);
  if (entry && entry->FileReferenceNumber != entry->ParentReferenceNumber) {
    // The same reference is updated in place, and its subtree follows it.
    ensureParent(parentOf(to));
    index_.UpsertEntry(*entry);
  }
  // Whatever still sits at the old path is not there any more.
  if (before && index_.GetFileRefByPath(from) == before) index_.RemoveByReference(*before);

  // Entries reported below the old path before the rename was read live below the new one.
  const PathStyle& style = index_.Style();
  std::vector<std::string> moved;
  std::erase_if(missed_, [&](const std::string& path) {
    if (!path.starts_with(from) || path.size() <= from.size() || !style.IsSeparator(path[from.size()])) return false;
    moved.push_back(to + path.substr(from.size()));
    return true;
  });
  for (const std::string& path : moved) refreshPath(path);
}

void USNWatcher::catchUp(std::string_view why, std::stop_token stop) {
  appliedSinceMark_ = true;
  const auto started = std::chrono::steady_clock::now();
  const auto summarize = [&](const ReconcileCounts& n) {
    log::Printf("[index] Reconciled {} after {}: {} added, {} removed, {} moved, {} updated in {}", root_, why, n.Added,
                n.Removed, n.Moved, n.Updated, log::Duration(std::chrono::steady_clock::now() - started));
    // Tens of megabytes for a large volume, free now: give them back.
    ReleaseFreeMemory();
  };
  if (!catchUpSource_) {
    // The volume itself: listed against the index, reading only what may have changed.
    Expected<ReconcileCounts> n = ReconcileWithVolume(index_, *volume_, stop);
    if (!n) {
      log::Printf("[WARN] Catch-up of {} after {} failed: {}", root_, why, n.error());
      return;
    }
    summarize(*n);
    return;
  }
  Expected<CatchUp> learned = catchUpSource_();
  if (!learned) {
    log::Printf("[WARN] Catch-up of {} after {} failed: {}", root_, why, learned.error());
    return;
  }
  if (!learned->Snapshot) {
    size_t applied = 0;
    for (const platform::ChangeEvent& e : learned->Changes) {
      // A source that lost track hands over a snapshot instead, never a rescan.
      if (stop.stop_requested()) break;
      if (e.Rescan) continue;
      handleEvent(e, stop);
      if (!e.Name.empty()) ++applied;
    }
    log::Printf("[index] Caught up with {} after {}: {} changes applied in {}", root_, why, applied,
                log::Duration(std::chrono::steady_clock::now() - started));
    return;
  }
  summarize(Reconcile(index_, std::move(*learned->Snapshot), stop));
}

}  // namespace quorvane::indexer
