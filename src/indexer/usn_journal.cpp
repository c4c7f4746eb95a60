/*
 * Turns the raw change journal of a volume into change events, for a live watcher and for a
 * one-off catch-up. Both query the journal, read answers through JournalReader::Read from a
 * position they keep themselves, and hand the records to RecordPaths, which finds paths from
 * newest to oldest and then builds changes from oldest to newest. A position the journal cannot
 * serve comes back as ErrJournalLost; the watcher answers it with a rescan event, the catch-up
 * with a full enumeration. Changes are handed over before the position that follows them, so
 * whoever stores a position has already been given what lies before it.
 */
#include "indexer/usn_journal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "common/log.h"
#include "indexer/usn_bytes.h"
#include "indexer/usn_watcher.h"

namespace quorvane::indexer {
namespace {

// USN_JOURNAL_DATA_V0 and READ_USN_JOURNAL_DATA_V0 in their documented field order,
// for their offsets and sizes; the bytes are written and read field by field.
struct USNJournalDataV0 {
  std::uint64_t UsnJournalID;
  std::int64_t FirstUsn;
  std::int64_t NextUsn;
  std::int64_t LowestValidUsn;
  std::int64_t MaxUsn;
  std::uint64_t MaximumSize;
  std::uint64_t AllocationDelta;
};
// Seven fields of 8 bytes make the 56. The offsets used for reading come from this struct, so a
// moved field would change what parseJournalState reads.
static_assert(sizeof(USNJournalDataV0) == kJournalDataSize);
static_assert(offsetof(USNJournalDataV0, NextUsn) == 16);

struct ReadUSNJournalDataV0 {
  std::int64_t StartUsn;
  std::uint32_t ReasonMask;
  std::uint32_t ReturnOnlyOnClose;
  std::uint64_t Timeout;
  std::uint64_t BytesToWaitFor;
  std::uint64_t UsnJournalID;
};
// The two 32-bit fields together fill 8 bytes, so there is no padding: 8 + 8 + 8 + 8 + 8 = 40.
static_assert(sizeof(ReadUSNJournalDataV0) == kReadJournalRequestSize);
static_assert(offsetof(ReadUSNJournalDataV0, UsnJournalID) == 32);

constexpr std::uint32_t kReasonClose = 0x80000000;
constexpr std::uint32_t kEveryReason = 0xFFFFFFFF;
// How many folders up a record's path is followed; a longer chain is taken as a loop.
constexpr int kMaxDepth = 512;

using platform::ChangeEvent;
using platform::JournalPosition;
using platform::kReasonRenameNewName;
using platform::kReasonRenameOldName;

ChangeEvent resumeAt(const JournalPosition& at) {
  return ChangeEvent{.Name = {}, .Reason = 0, .OldName = {}, .Rescan = false, .Resume = at};
}

// Turns one read's records into changes (see changesFromRecords).
class RecordPaths {
 public:
  // Borrows records, style and pathOf, so the object must not outlive the caller's arguments.
  RecordPaths(std::span<const USNRecord> records, const PathStyle& style, std::string_view root,
              const PathOfReference& pathOf)
      : records_(records), style_(style), root_(normalizePath(style, root)), pathOf_(pathOf) {}

  // Merges runs of records of one file at one path. A rename makes two runs, since its old and new
  // names are different paths; the first is held back until the next run shows whether it is the
  // other half.
  std::vector<ChangeEvent> Changes() {
    placeRecords();
    std::vector<ChangeEvent> out;
    // The old path of a rename whose new name is still to come, and its file.
    bool pending = false;
    std::uint64_t pendingReference = 0;
    std::string pendingPath;
    for (std::size_t i = 0; i < records_.size();) {
      const USNRecord& r = records_[i];
      std::uint32_t reasons = r.Reason;
      std::size_t next = i + 1;
      // Two unknown paths of the same file compare equal too, so such records form one run, which
      // then gives no change.
      while (next < records_.size() && records_[next].Reference == r.Reference && paths_[next] == paths_[i]) {
        reasons |= records_[next].Reason;
        ++next;
      }
      reasons &= ~kReasonClose;
      const std::optional<std::string>& path = paths_[i];
      // Moves on before the branches, because the old-name case leaves through continue.
      i = next;
      // A record under the new name may still carry the old-name bit, so only the old bit without
      // the new one marks an old name.
      if ((reasons & kReasonRenameOldName) != 0 && (reasons & kReasonRenameNewName) == 0) {
        // The old name: its new name follows in the next record of the same file.
        pending = path.has_value();
        pendingReference = r.Reference;
        if (pending) pendingPath = *path;
        continue;
      }
      std::optional<std::string> oldPath;
      // The old path counts only when the very next run is of the same file. For old a.txt (41),
      // create other.txt (45), new b.txt (41), the run of 45 clears it and b.txt is reported
      // without an old path.
      if (pending && pendingReference == r.Reference) oldPath = std::move(pendingPath);
      pending = false;
      if (path) emit(out, *path, reasons, oldPath);
    }
    return out;
  }

 private:
  // Each record's path when it was written. Walking back from the newest record,
  // each record tells where its file was at that moment, which is where its
  // children were too; files no later record names are where they are now.
  void placeRecords() {
    paths_.assign(records_.size(), std::nullopt);
    for (std::size_t i = records_.size(); i-- > 0;) {
      const USNRecord& r = records_[i];
      // The root is its own parent, so there is no folder to join its name to. Its path stays
      // unset and it gives no change.
      if (r.Reference == r.Parent) continue;  // the root folder itself
      if (std::optional<std::string> folder = pathOfReference(r.Parent, 0)) paths_[i] = join(*folder, r.Name);
      // Overwrites what a later record said, so older records see the older place. With docs (40)
      // renamed to papers, a child record after the rename gets the current C:\papers, one before
      // it finds (5, docs) and gets C:\docs. It is set even when the folder is unknown, so
      // children come out unknown as well.
      placed_[r.Reference] = {r.Parent, r.Name};
    }
  }

  // Follows parents through placed_ first and asks pathOf_ only for a reference that no later
  // record placed. One unknown folder makes the whole path unknown.
  std::optional<std::string> pathOfReference(std::uint64_t reference, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    if (auto it = placed_.find(reference); it != placed_.end()) {
      const auto& [parent, name] = it->second;
      if (parent == reference) return root_;
      std::optional<std::string> folder = pathOfReference(parent, depth + 1);
      if (!folder) return std::nullopt;
      return join(*folder, name);
    }
    // An answer of nullopt is kept too, so a folder that is gone is asked for once.
    auto [it, fresh] = now_.try_emplace(reference);
    if (fresh) it->second = pathOf_(reference);
    return it->second;
  }

  std::string join(const std::string& folder, const std::string& name) const {
    if (!folder.empty() && style_.IsSeparator(folder.back())) return folder + name;
    return folder + style_.Separator() + name;
  }

  // True for a path strictly below the root.
  bool belowRoot(const std::string& path) const {
    // Both sides are compared as keys of the path style, so under Windows rules a root given as
    // c:\DOCS still matches C:\docs.
    const std::string p = style_.Key(normalizePath(style_, path));
    const std::string root = style_.Key(root_);
    if (p.size() <= root.size() || !p.starts_with(root)) return false;
    // A matching prefix is not enough: C:\docs2\x.txt starts with C:\docs, but the next character
    // is 2 and not a separator. p is longer than root here, so the index is in range.
    return style_.IsSeparator(root.back()) || style_.IsSeparator(p[root.size()]);
  }

  // Picks the form of the change by which of the two paths lie below the root: both give a rename,
  // the old one alone a removal, the new one alone a plain change, neither gives nothing.
  void emit(std::vector<ChangeEvent>& out, const std::string& path, std::uint32_t reasons,
            const std::optional<std::string>& oldPath) const {
    const bool oldBelow = oldPath && belowRoot(*oldPath);
    if (!belowRoot(path)) {
      if (oldBelow) {
        // The other reason bits are dropped, since they concern a file that is now outside the
        // root.
        out.push_back({.Name = *oldPath, .Reason = kReasonRenameOldName, .OldName = {}, .Rescan = false, .Resume = {}});
      }
      return;
    }
    if (oldBelow) {
      out.push_back({.Name = path,
                     .Reason = reasons | kReasonRenameOldName | kReasonRenameNewName,
                     .OldName = *oldPath,
                     .Rescan = false,
                     .Resume = {}});
      return;
    }
    // Without its old path a rename is the new name alone, which never removes.
    reasons &= ~kReasonRenameOldName;
    // Nothing is left when a run held just the close bit. Reasons 0x3000 without a known old path
    // become 0x2000 and go on.
    if (reasons == 0) return;
    out.push_back({.Name = path, .Reason = reasons, .OldName = {}, .Rescan = false, .Resume = {}});
  }

  std::span<const USNRecord> records_;
  const PathStyle& style_;
  const std::string root_;
  const PathOfReference& pathOf_;
  // One slot for each record, at the same index; nullopt for the root itself and for a record
  // whose folder is unknown.
  std::vector<std::optional<std::string>> paths_;
  // Where a reference was at the record being placed: (parent, name).
  std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::string>> placed_;
  std::unordered_map<std::uint64_t, std::optional<std::string>> now_;  // PathOf answers
};

// Codes that say by themselves that the position is gone. Other codes may hide the same cause,
// which Read settles with a query.
bool lostCode(std::uint32_t code) {
  return code == platform::kErrorJournalDeleteInProgress || code == platform::kErrorJournalNotActive ||
         code == platform::kErrorJournalEntryDeleted;
}

}  // namespace

Expected<JournalState> parseJournalState(std::span<const std::byte> answer, std::size_t length) {
  // The reported length counts only as far as the buffer reaches.
  if (std::min(length, answer.size()) < kJournalDataSize) return Fail("change journal query answer too short");
  JournalState s;
  s.JournalID = readLE<std::uint64_t>(answer, offsetof(USNJournalDataV0, UsnJournalID));
  s.FirstUsn = readLE<std::int64_t>(answer, offsetof(USNJournalDataV0, FirstUsn));
  s.NextUsn = readLE<std::int64_t>(answer, offsetof(USNJournalDataV0, NextUsn));
  return s;
}

Expected<JournalState> QueryJournal(platform::VolumeDevice& device) {
  // Room for the later versions of the answer, which begin with the same fields.
  std::array<std::byte, 128> answer{};
  auto got = device.QueryUsnJournal(answer);
  if (!got) return Fail("query the change journal", got.error().error);
  return parseJournalState(answer, *got);
}

// The id comes first, because USNs of two journals cannot be compared. Both ends are readable:
// with records from 100 to 500, a saved 100 and a saved 500 pass, 99 and 501 do not; 500 means
// nothing new yet.
std::optional<std::string> whyUnreadable(const JournalState& now, const platform::JournalPosition& saved) {
  if (now.JournalID != saved.JournalID) {
    return fmt::format("the change journal was replaced (id {:#x}, saved {:#x})", now.JournalID, saved.JournalID);
  }
  if (saved.Usn < now.FirstUsn) {
    return fmt::format("the change journal no longer holds USN {} (its oldest is {})", saved.Usn, now.FirstUsn);
  }
  if (saved.Usn > now.NextUsn) {
    return fmt::format("the saved USN {} lies beyond the change journal's end {}", saved.Usn, now.NextUsn);
  }
  return std::nullopt;
}

std::vector<std::byte> readJournalRequest(const platform::JournalPosition& from) {
  std::vector<std::byte> request(kReadJournalRequestSize);
  writeLE<std::int64_t>(request, offsetof(ReadUSNJournalDataV0, StartUsn), from.Usn);
  writeLE<std::uint32_t>(request, offsetof(ReadUSNJournalDataV0, ReasonMask), kEveryReason);
  // Records arrive as they are written and not only at close, which is why one write can show up
  // as several records.
  writeLE<std::uint32_t>(request, offsetof(ReadUSNJournalDataV0, ReturnOnlyOnClose), 0);
  writeLE<std::uint64_t>(request, offsetof(ReadUSNJournalDataV0, Timeout), 0);
  // With nothing to wait for, a read does not block, so the watcher waits in its own pause, which
  // a stop request can end.
  writeLE<std::uint64_t>(request, offsetof(ReadUSNJournalDataV0, BytesToWaitFor), 0);
  writeLE<std::uint64_t>(request, offsetof(ReadUSNJournalDataV0, UsnJournalID), from.JournalID);
  return request;
}

std::vector<platform::ChangeEvent> changesFromRecords(std::span<const USNRecord> records, const PathStyle& style,
                                                      std::string_view root, const PathOfReference& pathOf) {
  // The temporary borrows all four arguments for this one expression; the returned events own
  // their strings.
  return RecordPaths(records, style, root, pathOf).Changes();
}

JournalReader::JournalReader(platform::VolumeDevice& device, PathStyle style, std::string root)
    : device_(device), style_(std::move(style)), root_(std::move(root)) {}

Expected<JournalReader::Answer> JournalReader::Read(const platform::JournalPosition& from) {
  // The buffer is kept between calls, so one reader must not serve two reads at the same time.
  answer_.resize(kJournalAnswerSize);
  auto got = device_.ReadUsnJournal(readJournalRequest(from), answer_);
  if (!got) {
    if (lostCode(got.error().code)) return Fail(got.error().error.Text(), ErrJournalLost);
    // The journal may have been replaced or wrapped, which some systems report
    // as a plain failure: the query tells.
    if (auto now = QueryJournal(device_); now) {
      // If the query fails as well, or finds the position readable, the device's own error is
      // returned below.
      if (auto why = whyUnreadable(*now, from)) return Fail(*why, ErrJournalLost);
    }
    return Fail("read the change journal", got.error().error);
  }
  const std::size_t length = std::min(*got, answer_.size());
  Answer a;
  a.Next = from;
  // An answer starts with the 8-byte next position; without it the result is the same as nothing
  // new.
  if (length < 8) return a;
  forEachUSNRecord(answer_, length, [&](USNRecord&& r) { a.Records.push_back(std::move(r)); });
  // The position only ever moves on; an answer that says otherwise is not followed.
  a.Next.Usn = std::max(from.Usn, readLE<std::int64_t>(answer_, 0));
  // The caller will ask from the same position again, so records kept here would be delivered
  // twice.
  if (a.Next.Usn == from.Usn) a.Records.clear();
  return a;
}

std::vector<platform::ChangeEvent> JournalReader::Changes(std::span<const USNRecord> records) {
  const PathOfReference pathOf = [this](std::uint64_t reference) -> std::optional<std::string> {
    auto path = device_.PathOf(reference);
    // A failure of the device to name the path counts as a folder that is gone.
    if (!path) return std::nullopt;
    return std::move(*path);
  };
  return changesFromRecords(records, style_, root_, pathOf);
}

// Members are built in declaration order: device_ exists before reader_ refers to it, and reader_
// copies root before root_ moves it away.
JournalWatcher::JournalWatcher(std::unique_ptr<platform::VolumeDevice> device, PathStyle style, std::string root,
                               std::chrono::milliseconds pollInterval)
    : device_(std::move(device)),
      reader_(*device_, std::move(style), root),
      root_(std::move(root)),
      pollInterval_(pollInterval) {}

JournalWatcher::~JournalWatcher() { (void)Close(); }

// Queries on the caller's thread, so a volume without a usable journal fails here and no thread
// starts. The end is fixed before the thread runs, so records written in between are still read.
Status JournalWatcher::Start(platform::ChangeSink sink) {
  if (closed_) return Fail("change watcher closed");
  // Holds also after the sink has ended the thread by returning false, since the thread stays
  // joinable until Close.
  if (thread_.joinable()) return Fail("change watcher already started");
  auto state = QueryJournal(*device_);
  if (!state) return Fail(state.error());
  thread_ = std::jthread([this, sink = std::move(sink), at = state->End()](std::stop_token stop) mutable {
    run(stop, std::move(sink), at);
  });
  return {};
}

// Must not be called from the sink, which runs on the thread joined here.
Status JournalWatcher::Close() {
  if (closed_) return {};
  closed_ = true;
  if (thread_.joinable()) {
    thread_.request_stop();
    // The thread reads through the device, so it has to end before the device is closed.
    thread_.join();
  }
  return device_->Close();
}

void JournalWatcher::run(std::stop_token stop, platform::ChangeSink sink, platform::JournalPosition at) {
  std::mutex mu;
  std::condition_variable_any wake;
  const auto pause = [&] {
    std::unique_lock lock(mu);
    // The condition is never true and nobody notifies, so the wait ends at the interval or at once
    // on a stop request.
    wake.wait_for(lock, stop, pollInterval_, [] { return false; });
  };
  bool failing = false;  // a failure was logged and nothing has been read since
  if (!sink(resumeAt(at))) return;
  while (!stop.stop_requested()) {
    auto answer = reader_.Read(at);
    if (!answer) {
      if (answer.error().Is(ErrJournalLost)) {
        auto now = QueryJournal(*device_);
        if (!now) {
          if (!failing) log::Printf("[WARN] Change journal of {}: {}", root_, now.error());
          // The old position is kept, so the next read reports the loss again and the query gets
          // another try.
          failing = true;
          pause();
          continue;
        }
        log::Printf("[WARN] Change journal of {}: {}; rescanning", root_, answer.error());
        failing = false;
        // The end is taken before the rescan is reported, so what is written while the consumer
        // rescans lies after it and is still read.
        at = now->End();
        if (!sink(ChangeEvent{.Name = root_, .Reason = 0, .OldName = {}, .Rescan = true, .Resume = {}})) return;
        if (!sink(resumeAt(at))) return;
        continue;
      }
      if (!failing) log::Printf("[WARN] Change journal of {}: {}", root_, answer.error());
      failing = true;
      pause();
      continue;
    }
    failing = false;
    // No event is sent for an empty read. After a read that found something the loop goes on
    // without a pause, until the backlog is read.
    if (answer->Next.Usn == at.Usn) {
      pause();
      continue;
    }
    for (platform::ChangeEvent& e : reader_.Changes(answer->Records)) {
      if (!sink(std::move(e))) return;
    }
    at = answer->Next;
    if (!sink(resumeAt(at))) return;
  }
}

Expected<std::vector<FileEntry>> EnumerateVolume(platform::VolumeDevice& device) {
  auto entries = EnumerateFiles(device);
  if (!entries) return entries;
  auto root = std::find_if(entries->begin(), entries->end(),
                           [](const FileEntry& e) { return e.FileReferenceNumber == e.ParentReferenceNumber; });
  if (root == entries->end()) return entries;
  // Copied before the erase, which invalidates the iterator.
  const std::uint64_t rootReference = root->FileReferenceNumber;
  entries->erase(root);
  for (FileEntry& e : *entries) {
    // With root 5, docs (40 under 5) moves to parent 0, while a.txt (41 under 40) stays as it is.
    if (e.ParentReferenceNumber == rootReference) e.ParentReferenceNumber = 0;
  }
  return entries;
}

std::string driveRootLetter(std::string_view root) {
  // The length test comes first and guards the indexing. The casts are needed because isalpha and
  // toupper are undefined for negative char values.
  const bool drive = root.size() == 3 && std::isalpha(static_cast<unsigned char>(root[0])) != 0 && root[1] == ':' &&
                     (root[2] == '\\' || root[2] == '/');
  if (!drive) return {};
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(root[0]))));
}

Expected<std::unique_ptr<platform::VolumeDevice>> OpenJournalDevice(std::string_view root) {
  const std::string letter = driveRootLetter(root);
  if (letter.empty()) return Fail(std::string(root) + " is not the root folder of a drive");
  auto device = platform::OpenVolumeDevice(letter);
  if (!device) return Fail(device.error());
  // The state itself is not used; the query only proves that the volume keeps a journal.
  if (auto state = QueryJournal(**device); !state) return Fail(state.error());
  return device;
}

CatchUpSource JournalCatchUpSource(DeviceOpener open, std::function<std::optional<platform::JournalPosition>()> saved,
                                   PathStyle style, std::string root) {
  // The returned function owns its arguments and opens a device for each call, which is released
  // when the call ends.
  return [open = std::move(open), saved = std::move(saved), style = std::move(style),
          root = std::move(root)]() -> Expected<CatchUp> {
    auto device = open();
    if (!device) return Fail(device.error());
    const auto rescan = [&](std::string_view why) -> Expected<CatchUp> {
      log::Printf("[index] Change journal of {}: {}; full rescan", root, why);
      auto entries = EnumerateVolume(**device);
      if (!entries) return Fail(entries.error());
      return CatchUp{.Snapshot = std::move(*entries), .Changes = {}};
    };
    std::optional<platform::JournalPosition> at = saved();
    if (!at) return rescan("no saved position");
    auto state = QueryJournal(**device);
    if (!state) return Fail(state.error());
    if (auto why = whyUnreadable(*state, *at)) return rescan(*why);

    // Every record up to the end first, so that each one's path is the one it had
    // when it was written, whatever happened to its folders later.
    JournalReader reader(**device, style, root);
    std::vector<USNRecord> records;
    for (;;) {
      auto answer = reader.Read(*at);
      if (!answer) {
        // The journal can also wrap between two reads. The records collected so far are then
        // dropped in favour of the snapshot.
        if (answer.error().Is(ErrJournalLost)) return rescan(answer.error().Text());
        return Fail(answer.error());
      }
      // Read gives back the asked position once it has reached the end, which is what ends the
      // loop.
      if (answer->Next.Usn == at->Usn) break;
      std::move(answer->Records.begin(), answer->Records.end(), std::back_inserter(records));
      at = answer->Next;
    }
    CatchUp learned;
    learned.Changes = reader.Changes(records);
    learned.Changes.push_back(resumeAt(*at));
    return learned;
  };
}

}  // namespace quorvane::indexer
