#include "clipboard/manager.h"

#include <algorithm>
#include <unordered_set>

#include "clipboard/history_file.h"
#include "common/case_map.h"
#include "common/json.h"
#include "common/random.h"
#include "common/utf8.h"
#include "platform/fs.h"

namespace quorvane::clipboard {
namespace fs = std::filesystem;

// An item with the lower-cased forms of its searchable fields, made once so that a
// search does not lower-case the whole history on every keystroke.
struct Manager::Entry {
  Item item;
  std::vector<std::string> folded;
};

namespace {

constexpr int kCaptureAttempts = 5;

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

bool itemsEquivalent(const Item& item, const Snapshot& s, const std::string& encodedImage,
                     const std::vector<std::string>& subtypes) {
  return item.Text == s.Text && item.RTF == s.RTF && item.MimeType == s.MimeType && item.SourceApp == s.SourceApp &&
         item.SourceTitle == s.SourceTitle && item.ImageWidth == s.ImageWidth && item.ImageHeight == s.ImageHeight &&
         item.ImageData == encodedImage && item.Files == s.Files && item.Subtypes == subtypes;
}

template <class List>
void eraseEntry(List& list, const std::string& id) {
  std::erase_if(list, [&id](const auto& e) { return e->item.ID == id; });
}

std::int64_t systemClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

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
Option WithBusyPause(std::chrono::milliseconds pause) {
  return [pause](Config& c) { c.busyPause = pause; };
}
Option WithClipboardSource(std::function<Expected<std::unique_ptr<platform::ClipboardSource>>()> open) {
  return [open = std::move(open)](Config& c) { c.openSource = open; };
}
Option WithLogger(std::function<void(std::string_view)> logger) {
  return [logger = std::move(logger)](Config& c) { c.logger = logger; };
}

std::unique_ptr<Manager> NewManager(std::vector<Option> options) {
  Config config;
  for (const Option& apply : options) apply(config);
  return std::make_unique<Manager>(std::move(config));
}

Manager::Manager(Config config)
    : config_(std::move(config)),
      maxHistory_(config_.maxHistory > 0 ? config_.maxHistory : kDefaultMaxHistory),
      notifier_([this](std::stop_token stop) { notificationLoop(stop); }),
      saveTimer_([this](std::stop_token stop) { saveTimerLoop(stop); }) {}

Manager::~Manager() { Stop(); }

// ---- model ------------------------------------------------------------------------

void Manager::SetMaxHistory(int n) {
  if (n <= 0) n = kDefaultMaxHistory;
  bool pruned = false;
  {
    std::unique_lock lock(mux_);
    if (n == maxHistory_) return;
    maxHistory_ = n;
    pruned = pruneHistoryLocked();
    notifyLocked();
  }
  if (pruned) TriggerDebouncedSave();
}

std::vector<Item> Manager::Items(std::string_view query) const {
  std::string q(TrimASCIISpace(lowerCase(query)));
  std::shared_lock lock(mux_);
  return filterItemsLocked(q);
}

std::vector<Item> Manager::filterItemsLocked(std::string_view query) const {
  auto matches = [query](const Entry& e) {
    return std::any_of(e.folded.begin(), e.folded.end(),
                       [query](const std::string& field) { return field.find(query) != std::string::npos; });
  };
  std::vector<Item> out;
  for (const auto* list : {&pinned_, &history_}) {
    for (const EntryPtr& e : *list) {
      if (query.empty() || matches(*e)) out.push_back(e->item);
    }
  }
  if (!query.empty()) {
    std::stable_sort(out.begin(), out.end(), [](const Item& a, const Item& b) { return a.CreatedAt > b.CreatedAt; });
  }
  return out;
}

std::optional<Item> Manager::GetItem(std::string_view id) const {
  std::shared_lock lock(mux_);
  auto it = idIndex_.find(std::string(id));
  if (it == idIndex_.end()) return std::nullopt;
  return it->second->item;
}

Status Manager::Pin(std::string_view id) {
  std::unique_lock lock(mux_);
  auto it = idIndex_.find(std::string(id));
  if (it == idIndex_.end()) return Fail("item not found");
  EntryPtr entry = it->second;
  if (entry->item.Pinned) return {};
  entry->item.Pinned = true;
  eraseEntry(history_, entry->item.ID);
  pinned_.insert(pinned_.begin(), entry);
  notifyLocked();
  return {};
}

Status Manager::Unpin(std::string_view id) {
  std::unique_lock lock(mux_);
  auto it = idIndex_.find(std::string(id));
  if (it == idIndex_.end()) return Fail("item not found");
  EntryPtr entry = it->second;
  if (!entry->item.Pinned) return {};
  entry->item.Pinned = false;
  eraseEntry(pinned_, entry->item.ID);
  history_.insert(history_.begin(), entry);
  pruneHistoryLocked();
  notifyLocked();
  return {};
}

Status Manager::Delete(std::string_view id) {
  std::unique_lock lock(mux_);
  auto it = idIndex_.find(std::string(id));
  if (it == idIndex_.end()) return Fail("item not found");
  EntryPtr entry = it->second;
  idIndex_.erase(it);
  removeFromHashIndex(entry->item.Hash, entry->item.ID);
  eraseEntry(pinned_, entry->item.ID);
  eraseEntry(history_, entry->item.ID);
  notifyLocked();
  return {};
}

void Manager::Clear() {
  std::unique_lock lock(mux_);
  history_.clear();
  pinned_.clear();
  idIndex_.clear();
  hashIndex_.clear();
  notifyLocked();
}

void Manager::ReorderPins(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  std::unique_lock lock(mux_);
  std::vector<EntryPtr> order;
  std::unordered_set<std::string> taken;
  for (const std::string& id : ids) {
    auto it = idIndex_.find(id);
    if (it == idIndex_.end() || !it->second->item.Pinned || !taken.insert(id).second) continue;
    order.push_back(it->second);
  }
  if (order.empty()) return;
  // Pins the caller did not name stay pinned, after the named ones.
  for (const EntryPtr& e : pinned_) {
    if (!taken.contains(e->item.ID)) order.push_back(e);
  }
  pinned_ = std::move(order);
  notifyLocked();
}

void Manager::mergeSnapshotLocked(Snapshot s) {
  if (s.Hash.empty()) s.Hash = computeSnapshotHash(s);
  std::string encoded = encodeImage(s.ImageData);
  std::vector<std::string> subtypes = dedupeStrings(std::move(s.Subtypes));

  if (auto candidates = hashIndex_.find(s.Hash); candidates != hashIndex_.end()) {
    for (const EntryPtr& e : candidates->second) {
      if (!itemsEquivalent(e->item, s, encoded, subtypes)) continue;
      Item& item = e->item;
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
        pruneHistoryLocked();
      }
      return;
    }
  }

  auto id = NewUUID();
  if (!id) {
    logFailure(fmt::format("clipboard capture failed: {}", id.error().Text()));
    return;
  }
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
  entry->folded = foldedFields(item);
  indexLocked(entry);
  history_.insert(history_.begin(), entry);
  pruneHistoryLocked();
}

bool Manager::pruneHistoryLocked() {
  size_t limit = static_cast<size_t>(maxHistory_ < 1 ? kDefaultMaxHistory : maxHistory_);
  if (history_.size() <= limit) return false;
  for (size_t i = limit; i < history_.size(); ++i) {
    const Item& item = history_[i]->item;
    idIndex_.erase(item.ID);
    removeFromHashIndex(item.Hash, item.ID);
  }
  history_.resize(limit);
  return true;
}

void Manager::indexLocked(const EntryPtr& entry) {
  idIndex_[entry->item.ID] = entry;
  if (!entry->item.Hash.empty()) hashIndex_[entry->item.Hash].push_back(entry);
}

void Manager::removeFromHashIndex(const std::string& hash, const std::string& id) {
  auto it = hashIndex_.find(hash);
  if (it == hashIndex_.end()) return;
  eraseEntry(it->second, id);
  if (it->second.empty()) hashIndex_.erase(it);
}

// ---- notification and saving --------------------------------------------------------

void Manager::notifyLocked() {
  if (!config_.listener) return;
  std::vector<Item> items;
  items.reserve(pinned_.size() + history_.size());
  for (const EntryPtr& e : pinned_) items.push_back(e->item);
  for (const EntryPtr& e : history_) items.push_back(e->item);
  {
    std::lock_guard lock(notifyMu_);
    pendingNotification_ = std::move(items);
  }
  notifyCv_.notify_one();
}

void Manager::notificationLoop(std::stop_token stop) {
  std::unique_lock lock(notifyMu_);
  while (notifyCv_.wait(lock, stop, [this] { return pendingNotification_.has_value(); })) {
    std::vector<Item> items = std::move(*pendingNotification_);
    pendingNotification_.reset();
    lock.unlock();
    config_.listener(std::move(items));
    lock.lock();
  }
}

void Manager::SetSaveCallback(std::function<void()> save) {
  std::lock_guard lock(saveTimerMu_);
  saveCallback_ = std::move(save);
}

void Manager::TriggerDebouncedSave() {
  {
    std::lock_guard lock(saveTimerMu_);
    if (!saveCallback_) return;
    saveDeadline_ = std::chrono::steady_clock::now() + config_.saveDelay;
  }
  saveTimerCv_.notify_one();
}

void Manager::saveTimerLoop(std::stop_token stop) {
  std::unique_lock lock(saveTimerMu_);
  while (!stop.stop_requested()) {
    if (!saveDeadline_) {
      saveTimerCv_.wait(lock, stop, [this] { return saveDeadline_.has_value(); });
      continue;
    }
    auto deadline = *saveDeadline_;
    // A new trigger moves the deadline; wait again for the new one.
    if (saveTimerCv_.wait_until(lock, stop, deadline, [&] { return saveDeadline_ != deadline; })) continue;
    if (stop.stop_requested()) break;
    saveDeadline_.reset();
    std::function<void()> save = saveCallback_;
    lock.unlock();
    if (save) save();
    lock.lock();
  }
}

Status Manager::Save(const fs::path& folder) const {
  if (folder.empty()) return Fail("config directory required");
  std::lock_guard fileLock(saveFileMu_);
  std::string text;
  {
    std::shared_lock lock(mux_);
    std::vector<const Item*> history, pinned;
    history.reserve(history_.size());
    pinned.reserve(pinned_.size());
    for (const EntryPtr& e : history_) history.push_back(&e->item);
    for (const EntryPtr& e : pinned_) pinned.push_back(&e->item);
    text = EncodeHistoryFile(history, pinned);
  }
  return platform::WriteFileAtomic(folder / kHistoryFileName, text, 0600);
}

Status Manager::Load(const fs::path& folder) {
  if (folder.empty()) return Fail("config directory required");
  fs::path file = folder / kHistoryFileName;
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return {};
  auto data = platform::ReadFile(file);
  if (!data) return Fail(data.error());
  auto decoded = DecodeHistoryFile(*data);
  if (!decoded) return Fail(decoded.error());

  // Everything is read before the state is touched, so a bad file changes nothing.
  std::vector<EntryPtr> lists[2];
  std::vector<Item>* items[2] = {&decoded->history, &decoded->pinned};
  for (int i = 0; i < 2; ++i) {
    lists[i].reserve(items[i]->size());
    for (Item& item : *items[i]) {
      auto entry = std::make_shared<Entry>();
      entry->item = std::move(item);
      entry->item.Hash = computeItemHash(entry->item);
      entry->folded = foldedFields(entry->item);
      lists[i].push_back(std::move(entry));
    }
  }

  bool pruned = false;
  {
    std::unique_lock lock(mux_);
    idIndex_.clear();
    hashIndex_.clear();
    history_ = std::move(lists[0]);
    pinned_ = std::move(lists[1]);
    for (const auto* list : {&history_, &pinned_}) {
      for (const EntryPtr& e : *list) indexLocked(e);
    }
    pruned = pruneHistoryLocked();
  }
  if (pruned) TriggerDebouncedSave();
  return {};
}

// ---- capture ------------------------------------------------------------------------

Status Manager::Start() {
  platform::ClipboardSource* source = nullptr;
  {
    std::unique_lock lock(mux_);
    if (watcher_) return {};
    if (!source_) {
      auto opened = config_.openSource ? config_.openSource() : platform::OpenClipboardSource();
      if (!opened) return Fail(opened.error());
      source_ = std::move(*opened);
    }
    source = source_.get();
    auto watch = source->Watch([this, source] { handleClipboardUpdate(*source); });
    if (!watch) return Fail(watch.error());
    watcher_ = std::move(*watch);
  }
  // Read outside the lock: a slow clipboard owner must not hold up the page's calls.
  auto snapshot = captureSnapshot(*source);
  if (!snapshot) {
    logFailure(fmt::format("initial clipboard capture failed: {}", snapshot.error().Text()));
  } else if (*snapshot) {
    std::unique_lock lock(mux_);
    mergeSnapshotLocked(std::move(**snapshot));
    notifyLocked();
  }
  return {};
}

void Manager::Stop() {
  std::unique_ptr<platform::ClipboardWatch> watcher;
  {
    std::unique_lock lock(mux_);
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
  std::unique_lock lock(mux_);
  mergeSnapshotLocked(std::move(**snapshot));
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
