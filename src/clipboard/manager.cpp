/*
 * Guards one History with mux_ and hands slow work to other threads. A capture is read from the
 * clipboard without the lock, added under it, and the full list is then put in a one-place slot
 * that the notification thread empties into the listener. Saving is separate: a trigger only sets
 * a deadline, and the timer thread runs the save callback when it passes. Save and Load do their
 * file work outside mux_, holding it just to encode or swap the state.
 */
#include "clipboard/manager.h"

#include <algorithm>

#include "common/json.h"
#include "platform/state_file.h"

namespace quorvane::clipboard {
namespace fs = std::filesystem;

namespace {

// Five attempts mean at most four pauses, so 4 x 45 = 180 ms of sleeping with the default
// busyPause.
constexpr int kCaptureAttempts = 5;

std::int64_t systemClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// A value of 0 or less leaves the configured limit alone, whereas SetMaxHistory(0) resets it to
// the default.
Option WithMaxHistory(int n) {
  return [n](Config& c) {
    if (n > 0) c.maxHistory = n;
  };
}
Option WithChangeListener(ChangeListener listener) {
  return [listener = std::move(listener)](Config& c) { c.listener = listener; };
}
Option WithClock(std::function<std::int64_t()> clock) {
  return [clock = std::move(clock)](Config& c) { c.clock = clock; };
}
Option WithSaveDelay(std::chrono::milliseconds delay) {
  return [delay](Config& c) { c.saveDelay = delay; };
}
Option WithSaveMaxDelay(std::chrono::milliseconds delay) {
  return [delay](Config& c) { c.saveMaxDelay = delay; };
}
Option WithBusyPause(std::chrono::milliseconds pause) {
  return [pause](Config& c) { c.busyPause = pause; };
}
Option WithClipboardSource(std::function<Expected<std::unique_ptr<platform::ClipboardSource>>()> open) {
  return [open = std::move(open)](Config& c) { c.openSource = open; };
}
Option WithLogger(std::function<void(std::string_view)> logger) {
  return [logger = std::move(logger)](Config& c) { c.logger = logger; };
}

Option WithEnv(platform::Env& env) {
  return [&env](Config& c) { c.env = &env; };
}

std::unique_ptr<Manager> NewManager(std::vector<Option> options) {
  Config config;
  for (const Option& apply : options) apply(config);
  return std::make_unique<Manager>(std::move(config));
}

// Both threads start here and use the other members at once, which works because they are
// declared, and so constructed, last.
Manager::Manager(Config config)
    : config_(std::move(config)),
      history_(config_.maxHistory),
      notifier_([this](std::stop_token stop) { notificationLoop(stop); }),
      saveTimer_([this](std::stop_token stop) { saveTimerLoop(stop); }) {}

// Ends the watch first, so no capture can reach the members while they are being destroyed.
Manager::~Manager() { Stop(); }

// ---- model ------------------------------------------------------------------------

void Manager::SetMaxHistory(int n) {
  // Raising the limit from 500 to 1000 only notifies; lowering it to 100 with 300 unpinned items
  // drops 200 and also triggers a save.
  History::LimitChange change;
  {
    MutexLock lock(mux_);
    change = history_.SetMaxHistory(n);
    if (!change.changed) return;
    notifyLocked();
  }
  if (change.pruned) TriggerDebouncedSave();
}

std::vector<Item> Manager::Items(std::string_view query) const {
  SharedLock lock(mux_);
  return history_.Items(query);
}

std::optional<Item> Manager::GetItem(std::string_view id) const {
  SharedLock lock(mux_);
  return history_.GetItem(id);
}

// Success queues a notification but triggers no save; a caller or listener that wants the change
// stored must ask for one. Unpin, Delete, Clear and ReorderPins work the same way.
Status Manager::Pin(std::string_view id) {
  MutexLock lock(mux_);
  Status done = history_.Pin(id);
  if (done) notifyLocked();
  return done;
}

Status Manager::Unpin(std::string_view id) {
  MutexLock lock(mux_);
  Status done = history_.Unpin(id);
  if (done) notifyLocked();
  return done;
}

Status Manager::Delete(std::string_view id) {
  MutexLock lock(mux_);
  Status done = history_.Delete(id);
  if (done) notifyLocked();
  return done;
}

void Manager::Clear() {
  MutexLock lock(mux_);
  history_.Clear();
  notifyLocked();
}

void Manager::ReorderPins(const std::vector<std::string>& ids) {
  MutexLock lock(mux_);
  if (history_.ReorderPins(ids)) notifyLocked();
}

void Manager::addSnapshotLocked(Snapshot snapshot) {
  // The logger runs with mux_ held on this path, so it must not call back into the manager.
  if (Status added = history_.Add(std::move(snapshot)); !added) {
    logFailure(fmt::format("clipboard capture failed: {}", added.error().Text()));
  }
}

// ---- notification and saving --------------------------------------------------------

void Manager::notifyLocked() {
  if (!config_.listener) return;
  std::vector<Item> items = history_.All();
  {
    // Overwrites a list not yet taken: three changes during one slow listener call leave just the
    // third to deliver.
    MutexLock lock(notifyMu_);
    pendingNotification_ = std::move(items);
  }
  notifyCv_.notify_one();
}

void Manager::notificationLoop(std::stop_token stop) {
  MutexLock lock(notifyMu_);
  while (notifyCv_.wait(lock, stop, [this]() QV_NO_THREAD_SAFETY_ANALYSIS {  // runs with notifyMu_ held
    return pendingNotification_.has_value();
  })) {
    std::vector<Item> items = std::move(*pendingNotification_);
    // Emptied before unlocking, so a list queued while the listener runs is found by the next wait
    // instead of being erased.
    pendingNotification_.reset();
    lock.unlock();
    config_.listener(std::move(items));
    lock.lock();
  }
}

void Manager::SetSaveCallback(std::function<void()> save) {
  MutexLock lock(saveTimerMu_);
  saveCallback_ = std::move(save);
}

void Manager::TriggerDebouncedSave() {
  {
    MutexLock lock(saveTimerMu_);
    if (!saveCallback_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!firstUnsaved_) firstUnsaved_ = now;
    // With the default delays, a first trigger at 0 s sets 2 s; if triggers keep coming, one at 9
    // s would ask for 11 s but is held to 10 s.
    saveDeadline_ = std::min(now + config_.saveDelay, *firstUnsaved_ + config_.saveMaxDelay);
  }
  saveTimerCv_.notify_one();
}

void Manager::saveTimerLoop(std::stop_token stop) {
  MutexLock lock(saveTimerMu_);
  while (!stop.stop_requested()) {
    if (!saveDeadline_) {
      // The predicates run with saveTimerMu_ held.
      saveTimerCv_.wait(lock, stop, [this]() QV_NO_THREAD_SAFETY_ANALYSIS { return saveDeadline_.has_value(); });
      continue;
    }
    auto deadline = *saveDeadline_;
    // A new trigger moves the deadline; wait again for the new one.
    if (saveTimerCv_.wait_until(lock, stop, deadline,
                                [&]() QV_NO_THREAD_SAFETY_ANALYSIS { return saveDeadline_ != deadline; }))
      continue;
    // A stop request also ends the wait with false, before the deadline, and must not be taken for
    // a save that is due.
    if (stop.stop_requested()) break;
    // Cleared before the callback runs, so a change made during the save opens a new window and
    // gets its own save.
    saveDeadline_.reset();
    firstUnsaved_.reset();
    // Copied so that it can run unlocked: the callback may itself trigger a save, and
    // SetSaveCallback may replace it meanwhile.
    std::function<void()> save = saveCallback_;
    lock.unlock();
    if (save) save();
    lock.lock();
  }
}

Status Manager::Save(const fs::path& folder) const {
  if (folder.empty()) return Fail("config directory required");
  if (!fileMayBeReplaced_) return Fail("the unreadable clipboard history file is kept as it is");
  // Taken before encoding and held through the write, so an older state can never land on top of a
  // newer one.
  MutexLock fileLock(saveFileMu_);
  std::string text;
  {
    SharedLock lock(mux_);
    text = history_.EncodeFile();
  }
  return config_.env->ReplaceFileWhole(folder / kHistoryFileName, text, 0600);
}

Status Manager::Load(const fs::path& folder) {
  if (folder.empty()) return Fail("config directory required");
  std::optional<HistoryLists> decoded;
  platform::StateFileLoad load = platform::LoadStateFile(
      folder / kHistoryFileName, "clipboard history",
      [&](std::string_view text) {
        auto lists = DecodeHistoryFile(text);
        if (!lists) return Expected<std::size_t>(Fail(lists.error()));
        decoded = std::move(*lists);
        return Expected<std::size_t>(decoded->skipped);
      },
      *config_.env);
  // Stored before the error return, since a failed Load is the very case in which Save may have to
  // refuse.
  fileMayBeReplaced_ = load.MayReplace();
  if (load.error) return Fail(*load.error);
  if (!decoded) return {};

  // Everything is read before the state is touched, so a bad file changes nothing.
  History loaded = History::FromLists(std::move(*decoded));
  bool pruned = false;
  {
    MutexLock lock(mux_);
    pruned = history_.ReplaceWith(std::move(loaded));
  }
  if (pruned) TriggerDebouncedSave();
  return {};
}

// ---- capture ------------------------------------------------------------------------

Status Manager::Start() {
  platform::ClipboardSource* source = nullptr;
  {
    MutexLock lock(mux_);
    if (watcher_) return {};
    // The source survives Stop, so a later Start watches the same one again.
    if (!source_) {
      auto opened = config_.openSource ? config_.openSource() : platform::OpenClipboardSource();
      if (!opened) return Fail(opened.error());
      source_ = std::move(*opened);
    }
    source = source_.get();
    // Watching begins before the first read so that a copy made in between is not missed. If both
    // capture the same content from the same source, Add refreshes the item instead of doubling
    // it. The raw pointer stays valid because source_ is never replaced once set.
    auto watch = source->Watch([this, source] { handleClipboardUpdate(*source); });
    if (!watch) return Fail(watch.error());
    watcher_ = std::move(*watch);
  }
  // Read outside the lock: a slow clipboard owner must not hold up the page's calls.
  auto snapshot = captureSnapshot(*source);
  // A failed first read is only logged; the watch is already running, so Start still succeeds.
  if (!snapshot) {
    logFailure(fmt::format("initial clipboard capture failed: {}", snapshot.error().Text()));
  } else if (*snapshot) {
    MutexLock lock(mux_);
    addSnapshotLocked(std::move(**snapshot));
    notifyLocked();
  }
  return {};
}

void Manager::Stop() {
  std::unique_ptr<platform::ClipboardWatch> watcher;
  {
    MutexLock lock(mux_);
    // Leaves watcher_ null, which makes a second Stop harmless and lets Start run again.
    watcher = std::move(watcher_);
  }
  // Outside the lock: a capture in progress on the watch thread needs it to finish.
  watcher.reset();
}

void Manager::handleClipboardUpdate(platform::ClipboardSource& source) {
  auto snapshot = captureSnapshot(source);
  if (!snapshot) {
    logFailure(fmt::format("clipboard capture failed: {}", snapshot.error().Text()));
    return;
  }
  if (!*snapshot) return;
  // Locked only after the read, whose retries may sleep.
  MutexLock lock(mux_);
  addSnapshotLocked(std::move(**snapshot));
  notifyLocked();
}

Expected<std::optional<Snapshot>> Manager::captureSnapshot(platform::ClipboardSource& source) {
  for (int attempt = 1;; ++attempt) {
    auto content = source.Read();
    if (content) {
      if (!*content) return std::optional<Snapshot>();
      std::int64_t now = config_.clock ? config_.clock() : systemClock();
      return SnapshotFromContent(std::move(**content), now);
    }
    // Only a busy clipboard is worth another try; other errors, and the fifth busy answer, return
    // at once without a pause.
    if (!content.error().Is(platform::ErrClipboardBusy) || attempt == kCaptureAttempts) {
      return Fail(content.error());
    }
    std::this_thread::sleep_for(config_.busyPause);
  }
}

void Manager::logFailure(std::string_view message) const {
  if (config_.logger) config_.logger(message);
}

}  // namespace quorvane::clipboard
