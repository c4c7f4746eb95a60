#pragma once
// The clipboard history shared across threads: the model (clipboard/history.h) behind
// a lock, fed by the desktop clipboard's watch thread. Every change is announced to
// the change listener with the complete list from a notification thread; saving is
// debounced on a timer thread; the state lives in "clipboard_history.json" in the
// folder given to Save and Load, read and written through the configured Env.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clipboard/history.h"
#include "clipboard/item.h"
#include "common/error.h"
#include "common/thread_annotations.h"
#include "platform/clipboard_source.h"
#include "platform/env.h"

namespace quorvane::clipboard {

inline constexpr const char* kHistoryFileName = "clipboard_history.json";

// Receives the complete item list (pinned first, then history) after a change. Runs on
// the manager's notification thread, never under the manager's lock, so it may call
// back into the manager. A state that is superseded before it could be delivered is
// skipped; the last state always arrives.
using ChangeListener = std::function<void(std::vector<Item>)>;

struct Config {
  int maxHistory = kDefaultMaxHistory;
  ChangeListener listener;
  // Unix seconds of a capture.
  std::function<std::int64_t()> clock;
  // Quiet time after the last change before the save callback runs.
  std::chrono::milliseconds saveDelay{2000};
  // Longest wait from the first unsaved change, however often the clipboard
  // changes: a steady stream of copies must not put off the save forever.
  std::chrono::milliseconds saveMaxDelay{10000};
  // Pause between attempts when the clipboard is busy (five attempts in all).
  std::chrono::milliseconds busyPause{45};
  // Opens the desktop clipboard on Start; the platform's by default.
  std::function<Expected<std::unique_ptr<platform::ClipboardSource>>()> openSource;
  // Receives capture failures; none by default (failures are then silent).
  std::function<void(std::string_view)> logger;
  // Reads and writes the history file; the system's by default. Outlives the manager.
  platform::Env* env = &platform::SystemEnv();
};
using Option = std::function<void(Config&)>;

// Sets the history limit when n > 0.
Option WithMaxHistory(int n);
Option WithChangeListener(ChangeListener listener);
Option WithClock(std::function<std::int64_t()> clock);
Option WithSaveDelay(std::chrono::milliseconds delay);
Option WithSaveMaxDelay(std::chrono::milliseconds delay);
Option WithBusyPause(std::chrono::milliseconds pause);
Option WithClipboardSource(std::function<Expected<std::unique_ptr<platform::ClipboardSource>>()> open);
Option WithLogger(std::function<void(std::string_view)> logger);
Option WithEnv(platform::Env& env);

class Manager;
// A manager with the limit 500 and empty lists, then each option applied in order.
std::unique_ptr<Manager> NewManager(std::vector<Option> options = {});

class Manager {
 public:
  explicit Manager(Config config);
  // Stops the capture, drops a pending save and a pending notification.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // n <= 0 means 500. A changed limit prunes (and then saves soon) and notifies.
  void SetMaxHistory(int n);

  // Copies of the items whose text, RTF, source application, source title, file paths
  // or subtypes contain `query` (lower-cased, trimmed). Empty query: pinned items in
  // their order, then the history. Otherwise newest capture first, pinned or not.
  std::vector<Item> Items(std::string_view query) const;
  std::optional<Item> GetItem(std::string_view id) const;

  // Errors "item not found" for an unknown id.
  Status Pin(std::string_view id);
  Status Unpin(std::string_view id);
  Status Delete(std::string_view id);
  // Empties the history and the pinned list.
  void Clear();
  // New order of the pinned items. Unknown, repeated and unpinned ids are skipped;
  // pinned items the list leaves out keep their relative order after the named ones.
  // An empty list, or one naming no pinned item, changes nothing.
  void ReorderPins(const std::vector<std::string>& ids);

  // Runs the save callback once the changes have been quiet for the save delay, or
  // once the save max delay has passed since the first change it has not saved.
  void TriggerDebouncedSave();
  void SetSaveCallback(std::function<void()> save);

  // Writes folder/clipboard_history.json atomically. Error "config directory required"
  // for an empty folder; an error too while Load found the file unreadable and could
  // not move it aside, so that it is never written over.
  Status Save(const std::filesystem::path& folder) const;
  // Replaces the state with folder/clipboard_history.json, leaving out (and logging)
  // the items that cannot be read. A missing file is no error and changes nothing; a
  // file that cannot be read at all is an error, changes nothing and is moved aside
  // as clipboard_history.json.unreadable (platform/state_file.h). Does not notify;
  // saves soon when the file held more than the limit.
  Status Load(const std::filesystem::path& folder);

  // Starts listening to the desktop clipboard and takes in its current content. An
  // error (for example no display) leaves the manager fully usable without capture.
  Status Start();
  // Stops listening; waits for a capture in progress. Safe to call more than once.
  void Stop();

 private:
  void handleClipboardUpdate(platform::ClipboardSource& source);
  // Up to five attempts while the clipboard is busy.
  Expected<std::optional<Snapshot>> captureSnapshot(platform::ClipboardSource& source);
  void addSnapshotLocked(Snapshot snapshot) QV_REQUIRES(mux_);
  // Exclusive, so that notifications are queued in the order of the changes.
  void notifyLocked() QV_REQUIRES(mux_);
  void logFailure(std::string_view message) const;
  void notificationLoop(std::stop_token stop);
  void saveTimerLoop(std::stop_token stop);

  const Config config_;

  // Serialises whole saves so two writers never share the temporary file.
  mutable Mutex saveFileMu_ QV_ACQUIRED_BEFORE(mux_);
  // False while an unreadable file could not be moved aside by Load.
  std::atomic<bool> fileMayBeReplaced_{true};

  mutable SharedMutex mux_ QV_ACQUIRED_BEFORE(notifyMu_);
  History history_ QV_GUARDED_BY(mux_);
  std::unique_ptr<platform::ClipboardSource> source_ QV_GUARDED_BY(mux_);
  std::unique_ptr<platform::ClipboardWatch> watcher_ QV_GUARDED_BY(mux_);

  Mutex notifyMu_;
  std::condition_variable_any notifyCv_;
  std::optional<std::vector<Item>> pendingNotification_ QV_GUARDED_BY(notifyMu_);

  Mutex saveTimerMu_;
  std::condition_variable_any saveTimerCv_;
  std::function<void()> saveCallback_ QV_GUARDED_BY(saveTimerMu_);
  std::optional<std::chrono::steady_clock::time_point> saveDeadline_ QV_GUARDED_BY(saveTimerMu_);
  // The first trigger since the last save; bounds how far later triggers move the deadline.
  std::optional<std::chrono::steady_clock::time_point> firstUnsaved_ QV_GUARDED_BY(saveTimerMu_);

  // Declared last: they stop (and join) before the state above goes away.
  std::jthread notifier_;
  std::jthread saveTimer_;
};

}  // namespace quorvane::clipboard
