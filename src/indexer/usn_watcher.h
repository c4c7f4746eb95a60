#pragma once
// Keeps a built index current while the launcher runs. The platform's change
// watcher reports every change below the index's root as a path with change-journal
// reason bits; each becomes either the removal of the indexed entry at that path
// (with everything below it) or a fresh read of the entry's identity from the disk,
// inserted or updated in the index, which writes it through to the cache database.
// Changes are applied one at a time, in arrival order, on one consumer thread;
// the database rows of the changes read in one go are written in one transaction.
//
// A rename inside the root arrives as one event with both paths and updates the
// entry in place, so a renamed folder keeps its subtree. An entry made just before
// its folder was renamed is reported under the old path, which is gone by the time
// it is read; such paths are kept, and a later rename of a folder above them says
// where to read them.
//
// A catch-up (reconcile.h) brings the index in line with changes nobody reported:
// those made while the launcher was not running, after an index loaded from its
// cache, and those the platform lost (its queue overflowed). It runs on the consumer
// thread once the change source is already running, so a change made while it
// reads the volume is queued as a live event and applied after it. Its result is one
// summary log line; it sends no progress reports (the index stays ready).
//
// A change journal's events also say how far it has been read (ChangeEvent::Resume);
// once the events before such a mark are applied and their rows written, the mark
// goes to the resume keeper, which keeps it with the cache for the next start. Only
// the first mark after a change or a catch-up is kept, once per batch of events.
//
// The index's own cache database files are never refreshed from events: writing
// their row would change them again, without end.
//
// Start and Stop are called from one thread (start-up and shutdown), never at once.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.h"
#include "indexer/file_index.h"
#include "indexer/reconcile.h"
#include "indexer/types.h"
#include "platform/change_watcher.h"
#include "platform/volume_source.h"

namespace quorvane::indexer {

class EventQueue;

// A changed path in the index's spelling: separators of the style, cleaned
// lexically ("." and ".." resolved, doubled and trailing separators dropped except
// at a drive root), a Windows drive letter upper-cased. Empty stays empty.
std::string normalizePath(const PathStyle& style, std::string_view path);
// The drive letter of "c", "c:" or "C:\" ("C"); empty for blank text.
std::string normalizeDriveLetter(std::string_view text);

class USNWatcher {
 public:
  using SourceOpener = std::function<Expected<std::unique_ptr<platform::ChangeWatcher>>(const std::filesystem::path&)>;

  static constexpr size_t kQueueCapacity = 256;

  // `open` starts the change source over the root; platform::OpenChangeWatcher with
  // `mechanism` when not given.
  explicit USNWatcher(FileIndex& index, platform::ChangeMechanism mechanism = platform::ChangeMechanism::kAuto,
                      SourceOpener open = nullptr);
  ~USNWatcher();
  USNWatcher(const USNWatcher&) = delete;
  USNWatcher& operator=(const USNWatcher&) = delete;

  // Where a catch-up learns what changed; by default a walk of the root, compared
  // with the index. Set before Start.
  void SetCatchUpSource(CatchUpSource source) { catchUpSource_ = std::move(source); }

  // Where a change journal's position is kept (with the cache database) once the
  // changes reported before it are applied and written, so that a later start can
  // read on from there. Called on the consumer thread; set before Start.
  using ResumeKeeper = std::function<void(const platform::JournalPosition&)>;
  void SetResumeKeeper(ResumeKeeper keep) { resumeKeeper_ = std::move(keep); }

  // Starts watching the index's root; succeeds without doing anything when already
  // started or when the index has no drive letter (Windows style). With
  // `catchUpFirst` (an index loaded from its cache) the consumer catches up with the
  // volume before it applies the first live event.
  Status Start(bool catchUpFirst = false);
  // Stops the change source and the consumer; pending events are dropped.
  void Stop();

  // The entry at `path` as the disk has it now (same references as the full scan).
  Expected<FileEntry> buildFileEntry(const std::string& path) const;

 private:
  void consumeEvents(std::stop_token stop);
  void handleEvent(const platform::ChangeEvent& event, std::stop_token stop);
  void refreshPath(const std::string& path);
  void ensureParent(const std::string& dir);
  void removePath(const std::string& path);
  void renamePath(const std::string& from, const std::string& to);
  void catchUp(std::string_view why, std::stop_token stop);
  // The directory holding path, normalised; empty for the root itself.
  std::string parentOf(const std::string& path) const;
  bool ownFile(std::string_view path) const;
  // Hands the last position reached to the keeper, once the changes before it are written.
  void keepResume();

  FileIndex& index_;
  const platform::ChangeMechanism mechanism_;
  const SourceOpener open_;
  CatchUpSource catchUpSource_;  // set before Start
  ResumeKeeper resumeKeeper_;    // set before Start
  std::string root_;             // the watched root, normalised
  std::unique_ptr<platform::VolumeSource> volume_;
  std::unique_ptr<platform::ChangeWatcher> watcher_;
  std::shared_ptr<EventQueue> events_;
  std::jthread consumer_;
  bool started_ = false;
  // Paths that were gone when read, most recent last (consumer thread only).
  std::deque<std::string> missed_;
  // The mark to keep once the batch's rows are written (consumer thread only).
  std::optional<platform::JournalPosition> resume_;
  // A change or a catch-up was applied after the last mark taken (consumer thread only).
  bool appliedSinceMark_ = false;
};

}  // namespace quorvane::indexer
