#pragma once
// The clipboard history as a plain model: the unpinned items newest first (at most the
// limit), the pinned items in their own order, deduplication of captures, pin/unpin/
// delete and search. No locks and no threads: the Manager guards one of these with its
// lock and runs capture, notification and saving around it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "clipboard/history_file.h"
#include "clipboard/item.h"
#include "common/error.h"

namespace quorvane::clipboard {

inline constexpr int kDefaultMaxHistory = 500;

class History {
 public:
  // n <= 0 means kDefaultMaxHistory.
  explicit History(int maxHistory = kDefaultMaxHistory);

  // The lists of a history file as a model: hashes computed, search forms made, the
  // limit the default (ReplaceWith keeps the receiver's). Nothing is pruned here.
  static History FromLists(HistoryLists lists);

  int MaxHistory() const { return maxHistory_; }
  struct LimitChange {
    bool changed = false;  // the limit differs from the one before
    bool pruned = false;   // items were dropped to meet it
  };
  // n <= 0 means kDefaultMaxHistory.
  LimitChange SetMaxHistory(int n);

  // Pinned items in their order, then the history.
  std::vector<Item> All() const;
  // Copies of the items whose text, RTF, source application, source title, file paths
  // or subtypes contain `query` (lower-cased, trimmed). Empty query: All(). Otherwise
  // newest capture first, pinned or not.
  std::vector<Item> Items(std::string_view query) const;
  std::optional<Item> GetItem(std::string_view id) const;

  // A capture: an item equal in content and source refreshes in place (and, unpinned,
  // moves to the top); anything else becomes a new item on top, with a fresh id. Fails
  // only when no id can be made, and then changes nothing.
  Status Add(Snapshot snapshot);

  // Errors "item not found" for an unknown id. Pinning goes to the top of the pinned
  // list, unpinning to the top of the history (which may drop the oldest).
  Status Pin(std::string_view id);
  Status Unpin(std::string_view id);
  Status Delete(std::string_view id);
  // Empties the history and the pinned list.
  void Clear();
  // New order of the pinned items. Unknown, repeated and unpinned ids are skipped;
  // pinned items the list leaves out keep their relative order after the named ones.
  // Returns false, changing nothing, when the list names no pinned item.
  bool ReorderPins(const std::vector<std::string>& ids);

  // Takes `other`'s items, keeps this limit and prunes to it. Returns true when items
  // were dropped.
  bool ReplaceWith(History other);

  // The file text of the current state.
  std::string EncodeFile() const;

 private:
  struct Entry;
  using EntryPtr = std::shared_ptr<Entry>;

  // Moves the item to the top of the pinned list or of the history.
  Status setPinned(std::string_view id, bool pinned);
  // Returns true when items were dropped.
  bool prune();
  void index(const EntryPtr& entry);
  void removeFromHashIndex(const std::string& hash, const std::string& id);

  std::vector<EntryPtr> history_;
  std::vector<EntryPtr> pinned_;
  std::unordered_map<std::string, EntryPtr> idIndex_;
  std::unordered_map<std::string, std::vector<EntryPtr>> hashIndex_;
  int maxHistory_;
};

}  // namespace quorvane::clipboard
