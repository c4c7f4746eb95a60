#pragma once
// The clipboard history file, "clipboard_history.json", as a pure codec: the two
// lists to the file's text and back. No I/O and no locks, so any bytes can be fed
// to the decoder.

#include <cstddef>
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
  // Entries left out because they could not be read: malformed items, and a list
  // that is not a list.
  std::size_t skipped = 0;
};

// The lists of a history file. The list an item is in decides Pinned. Null entries
// and entries without an id are dropped, and of items sharing an id only the first
// (history before pinned) is kept. A missing or null list is empty. A malformed item
// (or list) is skipped and counted, so that one damaged entry never costs the rest.
// Fails only when the text is not a JSON object; hashes are left empty.
Expected<HistoryLists> DecodeHistoryFile(std::string_view text);

}  // namespace quorvane::clipboard
