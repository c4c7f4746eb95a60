#pragma once
// The clipboard history file, "clipboard_history.json", as a pure codec: the two
// lists to the file's text and back. No I/O and no locks, so any bytes can be fed
// to the decoder.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/item.h"
#include "common/error.h"

namespace quorvane::clipboard {

// {"history": [items], "pinned": [items], "version": 1}, indented, items as
// to_json writes them (Item::Hash is never written).
std::string EncodeHistoryFile(std::span<const Item* const> history, std::span<const Item* const> pinned);

struct HistoryLists {
  std::vector<Item> history;
  std::vector<Item> pinned;
};

// The lists of a history file. The list an item is in decides Pinned. Null entries
// and entries without an id are skipped, and of items sharing an id only the first
// (history before pinned) is kept. A missing or null list is empty. Fails when the
// text is not a JSON object, a list is not an array, or an item is malformed; hashes
// are left empty.
Expected<HistoryLists> DecodeHistoryFile(std::string_view text);

}  // namespace quorvane::clipboard
