#pragma once
// Failed saves of what the launcher keeps (clipboard history, launch statistics,
// index cache), told once per cause. A store that cannot save usually fails the
// same way again at every change — a full disk fails every file the watcher sees —
// so only the first failure of a cause is logged by its store and handed to the
// sink (the page's tip line); the rest are counted, and the count is logged once:
// when the store saves again, or at Summarize. A cause is the store and the text of
// the innermost error, the part that does not name the file or row at hand.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/thread_annotations.h"

namespace quorvane {

// The stores, as the user reads them.
inline constexpr std::string_view kClipboardHistoryStore = "clipboard history";
inline constexpr std::string_view kLaunchStatsStore = "launch statistics";
inline constexpr std::string_view kIndexCacheStore = "index cache";

struct SaveFailure {
  std::string store;
  std::string error;  // the full text of the first failure
};

// The line the user is shown: "Could not save the clipboard history: <error>".
std::string SaveFailureNotice(const SaveFailure& failure);

class SaveFailures {
 public:
  using Sink = std::function<void(const SaveFailure&)>;

  // Receives the first failure of each cause; none by default. Called without any
  // lock of this object held.
  void SetSink(Sink sink);

  // Counts `count` failed saves of `store` with `error`. True for the first of its
  // cause since the store last saved: the caller logs that one (its own line), and
  // the sink is told.
  bool Failed(std::string_view store, const Error& error, std::size_t count = 1);
  // The outcome of one save: Failed on an error, Saved on success. True when the
  // caller is to log the error.
  bool Report(std::string_view store, const Status& result, std::size_t count = 1);
  // A save of `store` succeeded and left nothing unsaved: its causes are over, and
  // those that failed more than once are logged with their count.
  void Saved(std::string_view store);
  // Whether `store` failed since it last saved.
  bool Failing(std::string_view store) const;
  // Logs the count of every cause that failed more than once and is not over yet;
  // each count is logged once.
  void Summarize();

 private:
  struct Tally {
    std::size_t count = 0;   // failed saves since the store last saved
    std::size_t logged = 0;  // of them, already told in a summary
  };
  using Cause = std::pair<std::string, std::string>;  // store, innermost error text

  mutable Mutex mu_;
  std::map<Cause, Tally> causes_ QV_GUARDED_BY(mu_);
  Sink sink_ QV_GUARDED_BY(mu_);
};

// The process's one tally, as the logger is one.
SaveFailures& ProcessSaveFailures();

}  // namespace quorvane
