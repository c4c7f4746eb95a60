/*
 * Keeps clipboard items as shared entries that the two lists and the two indexes point to
 * together. An entry sits in exactly one list, is found by id through idIndex_ and, if it has a
 * hash, by content through hashIndex_. Changes that add or drop entries must therefore update
 * lists and indexes alike, while pinning only moves an entry between lists. Captures enter through
 * Add, loaded files through FromLists and then ReplaceWith, and prune enforces the limit on the
 * unpinned list. Readers get copies, so callers cannot reach into the entries.
 */
#include "clipboard/history.h"

#include <algorithm>
#include <unordered_set>

#include "common/case_map.h"
#include "common/random.h"
#include "common/utf8.h"

namespace quorvane::clipboard {

// An item with the lower-cased forms of its searchable fields, made once so that a
// search does not lower-case the whole history on every keystroke.
struct History::Entry {
  Item item;
  std::vector<std::string> folded;
};

namespace {

// Pure ASCII text is lowered byte by byte; a single byte of 0x80 or above sends the whole string
// through LowerFull instead.
std::string lowerCase(std::string_view s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return LowerFull(s);
}

// Files are joined by a space into one field, so a query such as "a.txt b.txt" can match across
// two neighbouring paths. The other fields stay apart, and a match never spans two of them.
std::vector<std::string> foldedFields(const Item& item) {
  std::string files;
  for (size_t i = 0; i < item.Files.size(); ++i) {
    if (i > 0) files += ' ';
    files += item.Files[i];
  }
  std::vector<std::string> out;
  for (std::string_view field :
       {std::string_view(item.Text), std::string_view(item.RTF), std::string_view(item.SourceApp),
        std::string_view(item.SourceTitle), std::string_view(files)}) {
    if (!field.empty()) out.push_back(lowerCase(field));
  }
  for (const std::string& subtype : item.Subtypes) out.push_back(lowerCase(subtype));
  return out;
}

// Decides whether a capture repeats an item. Capture time and pin state are left out, as they may
// differ for the same content, and the image is compared in the encoded form the item stores.
bool itemsEquivalent(const Item& item, const Snapshot& s, const std::string& encodedImage,
                     const std::vector<std::string>& subtypes) {
  return item.Text == s.Text && item.RTF == s.RTF && item.MimeType == s.MimeType && item.SourceApp == s.SourceApp &&
         item.SourceTitle == s.SourceTitle && item.ImageWidth == s.ImageWidth && item.ImageHeight == s.ImageHeight &&
         item.ImageData == encodedImage && item.Files == s.Files && item.Subtypes == subtypes;
}

// Works on the lists and on hash buckets alike. The id is taken by reference, so the caller must
// keep the string alive even if this erases the list's last pointer to its entry.
template <class List>
void eraseEntry(List& list, const std::string& id) {
  std::erase_if(list, [&id](const auto& e) { return e->item.ID == id; });
}

int limitOrDefault(int n) { return n > 0 ? n : kDefaultMaxHistory; }

}  // namespace

History::History(int maxHistory) : maxHistory_(limitOrDefault(maxHistory)) {}

// Expects ids to be unique across both lists, as DecodeHistoryFile delivers them, because idIndex_
// holds one entry per id.
History History::FromLists(HistoryLists lists) {
  History out;
  std::vector<EntryPtr>* targets[2] = {&out.history_, &out.pinned_};
  std::vector<Item>* sources[2] = {&lists.history, &lists.pinned};
  for (int i = 0; i < 2; ++i) {
    targets[i]->reserve(sources[i]->size());
    for (Item& item : *sources[i]) {
      auto entry = std::make_shared<Entry>();
      entry->item = std::move(item);
      // Must come before index(), which leaves entries with an empty hash out of hashIndex_.
      entry->item.Hash = computeItemHash(entry->item);
      entry->folded = foldedFields(entry->item);
      out.index(entry);
      targets[i]->push_back(std::move(entry));
    }
  }
  return out;
}

History::LimitChange History::SetMaxHistory(int n) {
  // Normalised before the comparison, so 0 on a model whose limit is already 500 counts as no
  // change.
  n = limitOrDefault(n);
  if (n == maxHistory_) return {};
  maxHistory_ = n;
  return {.changed = true, .pruned = prune()};
}

std::vector<Item> History::All() const {
  std::vector<Item> items;
  items.reserve(pinned_.size() + history_.size());
  for (const EntryPtr& e : pinned_) items.push_back(e->item);
  for (const EntryPtr& e : history_) items.push_back(e->item);
  return items;
}

std::vector<Item> History::Items(std::string_view query) const {
  // The query goes through the same lowerCase as the stored fields; otherwise the plain substring
  // search would miss matches.
  std::string q(TrimASCIISpace(lowerCase(query)));
  if (q.empty()) return All();
  auto matches = [&q](const Entry& e) {
    return std::any_of(e.folded.begin(), e.folded.end(),
                       [&q](const std::string& field) { return field.find(q) != std::string::npos; });
  };
  std::vector<Item> out;
  for (const auto* list : {&pinned_, &history_}) {
    for (const EntryPtr& e : *list) {
      if (matches(*e)) out.push_back(e->item);
    }
  }
  // A stable sort keeps items with equal times in the order collected, pinned ones first.
  std::stable_sort(out.begin(), out.end(), [](const Item& a, const Item& b) { return a.CreatedAt > b.CreatedAt; });
  return out;
}

std::optional<Item> History::GetItem(std::string_view id) const {
  auto it = idIndex_.find(std::string(id));
  if (it == idIndex_.end()) return std::nullopt;
  return it->second->item;
}

Status History::Add(Snapshot s) {
  if (s.Hash.empty()) s.Hash = computeSnapshotHash(s);
  std::string encoded = encodeImage(s.ImageData);
  std::vector<std::string> subtypes = dedupeStrings(std::move(s.Subtypes));

  // The hash only narrows the search, since it does not cover the source application or title. The
  // same text copied from two applications shares a bucket, and itemsEquivalent tells the two
  // apart.
  if (auto candidates = hashIndex_.find(s.Hash); candidates != hashIndex_.end()) {
    for (const EntryPtr& e : candidates->second) {
      if (!itemsEquivalent(e->item, s, encoded, subtypes)) continue;
      Item& item = e->item;
      // The time is the real change here; the fields assigned below compared equal, which is why
      // hash, index entries and folded forms can stay as they are.
      item.CreatedAt = s.CapturedAt;
      item.Text = std::move(s.Text);
      item.RTF = std::move(s.RTF);
      item.ImageWidth = s.ImageWidth;
      item.ImageHeight = s.ImageHeight;
      item.ImageData = std::move(encoded);
      item.Files = std::move(s.Files);
      item.MimeType = std::move(s.MimeType);
      item.Subtypes = std::move(subtypes);
      item.SourceApp = std::move(s.SourceApp);
      item.SourceTitle = std::move(s.SourceTitle);
      if (!item.Pinned) {
        EntryPtr keep = e;  // the candidates list may not outlive the erase below
        eraseEntry(history_, keep->item.ID);
        history_.insert(history_.begin(), keep);
        prune();
      }
      return {};
    }
  }

  // The id is made before the model is touched, so a failure leaves lists and indexes as they
  // were.
  auto id = NewUUID();
  if (!id) return Fail(id.error());
  auto entry = std::make_shared<Entry>();
  Item& item = entry->item;
  item.ID = std::move(*id);
  item.Type = std::move(s.Type);
  item.Subtypes = std::move(subtypes);
  item.Text = std::move(s.Text);
  item.RTF = std::move(s.RTF);
  item.ImageData = std::move(encoded);
  item.ImageWidth = s.ImageWidth;
  item.ImageHeight = s.ImageHeight;
  item.Files = std::move(s.Files);
  item.MimeType = std::move(s.MimeType);
  item.SourceApp = std::move(s.SourceApp);
  item.SourceTitle = std::move(s.SourceTitle);
  item.CreatedAt = s.CapturedAt;
  item.Hash = std::move(s.Hash);
  // Needs the item's fields filled in, just as index() below needs its id and hash.
  entry->folded = foldedFields(item);
  index(entry);
  history_.insert(history_.begin(), entry);
  prune();
  return {};
}

Status History::Pin(std::string_view id) { return setPinned(id, true); }
Status History::Unpin(std::string_view id) { return setPinned(id, false); }

Status History::setPinned(std::string_view id, bool pinned) {
  auto it = idIndex_.find(std::string(id));
  if (it == idIndex_.end()) return Fail("item not found");
  EntryPtr entry = it->second;
  // Pinning a pinned item again does nothing, so it does not jump to the top of its list.
  if (entry->item.Pinned == pinned) return {};
  entry->item.Pinned = pinned;
  std::vector<EntryPtr>& from = pinned ? history_ : pinned_;
  std::vector<EntryPtr>& to = pinned ? pinned_ : history_;
  eraseEntry(from, entry->item.ID);
  to.insert(to.begin(), entry);
  prune();  // an unpinned item may push the oldest out of the history
  return {};
}

Status History::Delete(std::string_view id) {
  auto it = idIndex_.find(std::string(id));
  if (it == idIndex_.end()) return Fail("item not found");
  // This copy keeps the entry alive while its hash and id are passed by reference to the removals
  // below.
  EntryPtr entry = it->second;
  idIndex_.erase(it);
  removeFromHashIndex(entry->item.Hash, entry->item.ID);
  eraseEntry(pinned_, entry->item.ID);
  eraseEntry(history_, entry->item.ID);
  return {};
}

void History::Clear() {
  history_.clear();
  pinned_.clear();
  idIndex_.clear();
  hashIndex_.clear();
}

bool History::ReorderPins(const std::vector<std::string>& ids) {
  std::vector<EntryPtr> order;
  std::unordered_set<std::string> taken;
  for (const std::string& id : ids) {
    auto it = idIndex_.find(id);
    // The insert into taken comes last, so taken holds just the ids placed in order. With pins A,
    // B, C and ids C, X, C, the unknown X and the second C are skipped, and the loop below adds A
    // and B to give C, A, B.
    if (it == idIndex_.end() || !it->second->item.Pinned || !taken.insert(id).second) continue;
    order.push_back(it->second);
  }
  if (order.empty()) return false;
  // Pins the caller did not name stay pinned, after the named ones.
  for (const EntryPtr& e : pinned_) {
    if (!taken.contains(e->item.ID)) order.push_back(e);
  }
  pinned_ = std::move(order);
  return true;
}

// The indexes move along with the lists because they point to the same entries; taking only the
// lists would leave lookups on the old items.
bool History::ReplaceWith(History other) {
  history_ = std::move(other.history_);
  pinned_ = std::move(other.pinned_);
  idIndex_ = std::move(other.idIndex_);
  hashIndex_ = std::move(other.hashIndex_);
  return prune();
}

std::string History::EncodeFile() const {
  std::vector<const Item*> history, pinned;
  history.reserve(history_.size());
  pinned.reserve(pinned_.size());
  for (const EntryPtr& e : history_) history.push_back(&e->item);
  for (const EntryPtr& e : pinned_) pinned.push_back(&e->item);
  return EncodeHistoryFile(history, pinned);
}

// Pinned items do not count towards the limit. With a limit of 2 and three unpinned entries, the
// one at position 2, the last, is dropped.
bool History::prune() {
  size_t limit = static_cast<size_t>(maxHistory_);
  if (history_.size() <= limit) return false;
  for (size_t i = limit; i < history_.size(); ++i) {
    const Item& item = history_[i]->item;
    // Both indexes are cleared before the resize, while history_ still keeps the item and its
    // strings alive.
    idIndex_.erase(item.ID);
    removeFromHashIndex(item.Hash, item.ID);
  }
  history_.resize(limit);
  return true;
}

void History::index(const EntryPtr& entry) {
  idIndex_[entry->item.ID] = entry;
  if (!entry->item.Hash.empty()) hashIndex_[entry->item.Hash].push_back(entry);
}

void History::removeFromHashIndex(const std::string& hash, const std::string& id) {
  auto it = hashIndex_.find(hash);
  if (it == hashIndex_.end()) return;
  eraseEntry(it->second, id);
  // Empty buckets are dropped so that hashes of vanished items do not pile up.
  if (it->second.empty()) hashIndex_.erase(it);
}

}  // namespace quorvane::clipboard
