#pragma once
// The change journal of an NTFS volume, read through platform::VolumeDevice: the
// journal's identity and extent, the records written since a saved position, and
// what they mean for an index below a root folder. Everything here works on plain
// byte buffers and the device seam, so it runs (and is tested) on every system;
// only the device itself is Windows.
//
// A journal is named by its id and read by USN (a byte offset that only grows). The
// volume keeps the records from FirstUsn to NextUsn; older ones are dropped as the
// journal wraps, and deleting and recreating the journal gives it a new id. A saved
// position with another id, or older than FirstUsn, can no longer be read from:
// changes were lost, and only a full rescan brings the index back in line.
//
// Records become changes in the form every change watcher reports them
// (platform/change_watcher.h), with the paths they had when they were written.
// The records give a name and a parent reference; the parent's path is the one it
// has now (VolumeDevice::PathOf), unless a later record of the same read says where
// it was at the time (it was renamed or deleted since). A record whose folder is
// gone is dropped: that folder's own deletion follows and removes what was below it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "indexer/ntfs_reader.h"
#include "indexer/path_style.h"
#include "indexer/reconcile.h"
#include "platform/change_watcher.h"
#include "platform/volume_source.h"

namespace quorvane::indexer {

// The journal cannot serve the asked position (replaced, wrapped past it, being
// deleted or switched off): a full rescan is the only way back.
inline const Error ErrJournalLost = Error::Sentinel("the change journal no longer holds that position");

// Bytes of one journal answer at most, of the READ_USN_JOURNAL_DATA_V0 request, and
// of the USN_JOURNAL_DATA_V0 fields of a query answer.
inline constexpr std::size_t kJournalAnswerSize = 65536;
inline constexpr std::size_t kReadJournalRequestSize = 40;
inline constexpr std::size_t kJournalDataSize = 56;

// The journal as a query describes it.
struct JournalState {
  std::uint64_t JournalID = 0;
  std::int64_t FirstUsn = 0;  // the oldest record still held
  std::int64_t NextUsn = 0;   // where the next record will be written

  platform::JournalPosition End() const { return {JournalID, NextUsn}; }
};

// The V0 fields of a query answer of `length` bytes; fails when it is shorter.
Expected<JournalState> parseJournalState(std::span<const std::byte> answer, std::size_t length);
Expected<JournalState> QueryJournal(platform::VolumeDevice& device);

// Why the journal described by `now` cannot serve reading from `saved`; nullopt when
// it can.
std::optional<std::string> whyUnreadable(const JournalState& now, const platform::JournalPosition& saved);

// A READ_USN_JOURNAL_DATA_V0 for every reason from `from`, answering at once.
std::vector<std::byte> readJournalRequest(const platform::JournalPosition& from);

// The current path of a reference (VolumeDevice::PathOf); nullopt when it is gone.
using PathOfReference = std::function<std::optional<std::string>(std::uint64_t reference)>;

// The changes below `root` that `records` (in journal order) describe:
//  - consecutive records of one file at one path are one change, their reason bits
//    together (a write is several records until the file is closed);
//  - a rename is one change with the old and the new path and both rename bits; an
//    old name whose new name is not among the records is dropped (the new name
//    alone, when it comes, updates the entry wherever it was), a move out of the
//    root is the old name alone, a move into it the new name alone;
//  - the root itself, records whose path cannot be known, and records with nothing
//    but the close bit give no change.
std::vector<platform::ChangeEvent> changesFromRecords(std::span<const USNRecord> records, const PathStyle& style,
                                                      std::string_view root, const PathOfReference& pathOf);

// Reads the journal of one device from positions its caller keeps.
class JournalReader {
 public:
  JournalReader(platform::VolumeDevice& device, PathStyle style, std::string root);

  struct Answer {
    std::vector<USNRecord> Records;
    platform::JournalPosition Next;  // equal to the asked position when nothing was new
  };
  // One answer from `from`. Fails with ErrJournalLost (and why) when the journal can
  // no longer serve `from`, with the device's error otherwise.
  Expected<Answer> Read(const platform::JournalPosition& from);
  // The changes of `records` below the root, paths resolved through the device.
  std::vector<platform::ChangeEvent> Changes(std::span<const USNRecord> records);

 private:
  platform::VolumeDevice& device_;
  const PathStyle style_;
  const std::string root_;
  std::vector<std::byte> answer_;
};

// How long the journal watcher waits before it reads again when nothing was new.
inline constexpr std::chrono::milliseconds kJournalPollInterval{250};

// The change watcher over the journal of a volume whose root is `root`. Start
// queries the journal (and fails when it cannot) and reports what is written from
// then on. The first event carries only the starting position; after each read that
// found records comes an event carrying the position after them. When the journal
// can no longer serve its position it logs why, reports a rescan of the root and
// goes on from the journal's current end; other read failures are logged once and
// retried after the poll interval.
class JournalWatcher final : public platform::ChangeWatcher {
 public:
  JournalWatcher(std::unique_ptr<platform::VolumeDevice> device, PathStyle style, std::string root,
                 std::chrono::milliseconds pollInterval = kJournalPollInterval);
  ~JournalWatcher() override;

  Status Start(platform::ChangeSink sink) override;
  Status Close() override;
  std::string_view Mechanism() const override { return "change journal"; }

 private:
  void run(std::stop_token stop, platform::ChangeSink sink, platform::JournalPosition at);

  std::unique_ptr<platform::VolumeDevice> device_;
  JournalReader reader_;  // used by the thread only once started
  const std::string root_;
  const std::chrono::milliseconds pollInterval_;
  std::jthread thread_;
  bool closed_ = false;
};

// Every entry of the volume as the index takes them: the enumeration
// (EnumerateFiles) without the root folder's own record (the one that is its own
// parent), and with the root's children under parent 0, as the folder walk and
// VolumeSource::EntryForPath give them.
Expected<std::vector<FileEntry>> EnumerateVolume(platform::VolumeDevice& device);

// The drive letter of a drive's root folder ("c:\\" or "C:/" gives "C"); empty for
// any other path.
std::string driveRootLetter(std::string_view root);

// The volume of the drive whose root folder is `root`, once its change journal has
// answered a query. Fails with the reason otherwise: `root` is not a drive's root
// folder, the volume cannot be opened (no administrator rights, not Windows), or it
// keeps no journal (not NTFS, journal switched off, Wine).
Expected<std::unique_ptr<platform::VolumeDevice>> OpenJournalDevice(std::string_view root);

// The catch-up of an index whose saved copy was current up to the journal position
// `saved` answers: the changes since then, in order, the last carrying the position
// after them; or, when nothing was saved or the journal can no longer serve it
// (logged with the reason), a full enumeration of the volume as the snapshot.
using DeviceOpener = std::function<Expected<std::unique_ptr<platform::VolumeDevice>>()>;
CatchUpSource JournalCatchUpSource(DeviceOpener open, std::function<std::optional<platform::JournalPosition>()> saved,
                                   PathStyle style, std::string root);

}  // namespace quorvane::indexer
