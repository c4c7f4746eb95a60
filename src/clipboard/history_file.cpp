/*
 * Turns the two clipboard lists into indented JSON text and back. Decoding runs both lists through
 * one loop and one shared set of ids, so an id ends up in at most one list, and damaged entries
 * are counted instead of ending the read.
 */
#include "clipboard/history_file.h"

#include <unordered_set>

#include "common/json.h"

namespace quorvane::clipboard {

std::string EncodeHistoryFile(std::span<const Item* const> history, std::span<const Item* const> pinned) {
  OrderedJson state = OrderedJson::object();
  // Filled before "pinned" is added, because a new key may move the members already stored and
  // leave this reference dangling.
  OrderedJson& historyList = state["history"] = OrderedJson::array();
  for (const Item* item : history) historyList.push_back(*item);
  OrderedJson& pinnedList = state["pinned"] = OrderedJson::array();
  for (const Item* item : pinned) pinnedList.push_back(*item);
  state["version"] = 1;
  return DumpIndented(state);
}

Expected<HistoryLists> DecodeHistoryFile(std::string_view text) {
  auto json = ParseJson(text);
  if (!json) return Fail(json.error());
  if (!json->is_object()) return Fail("invalid clipboard history: not an object");

  HistoryLists out;
  std::unordered_set<std::string> ids;
  const char* keys[2] = {"history", "pinned"};
  // Index 0 must stay the history: an id such as "h1" readable in both lists is then claimed there
  // and comes back unpinned.
  std::vector<Item>* lists[2] = {&out.history, &out.pinned};
  for (int i = 0; i < 2; ++i) {
    auto it = json->find(keys[i]);
    if (it == json->end() || it->is_null()) continue;
    if (!it->is_array()) {
      ++out.skipped;
      continue;
    }
    for (const Json& value : *it) {
      auto item = ItemFromJson(value);
      if (!item) {
        ++out.skipped;
        continue;
      }
      // A repeated id would leave one item listed twice, so only its first
      // occurrence is kept.
      if (!*item || (*item)->ID.empty() || !ids.insert((*item)->ID).second) continue;
      (*item)->Pinned = i == 1;
      lists[i]->push_back(std::move(**item));
    }
  }
  return out;
}

}  // namespace quorvane::clipboard
