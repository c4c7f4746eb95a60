#pragma once
// Reports changes below a watched root as they happen: one event per created,
// deleted, renamed, written or re-attributed file or directory, with its full path
// and the change-journal reason bits that describe the change. Nothing that
// happened before Start is reported.
//
// Linux: fanotify filesystem marks reporting directory handle + name when the
// process may use them (CAP_SYS_ADMIN), recursive inotify otherwise. With inotify,
// a directory that appears (created, or moved in from outside the root) gets its
// watches and its content is scanned and reported as created, so that nothing made
// inside it before its watch existed is missed; a directory moved out of the root is
// no longer watched. When the kernel drops events (its queue overflowed), a Rescan
// event names the tree whose changes may have been missed; it is never silent.
// Running out of inotify watches is logged once; directories without a watch are
// then not reported, and everything else keeps working.
//
// Windows: the change journal of the volume where it can be read (a portable
// watcher over platform::VolumeDevice, indexer/usn_journal.h), recursive
// ReadDirectoryChangesW below the root otherwise.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

// Change-journal reason bits (USN_REASON_*), as reported.
inline constexpr std::uint32_t kReasonDataOverwrite = 0x1;
inline constexpr std::uint32_t kReasonDataExtend = 0x2;
inline constexpr std::uint32_t kReasonDataTruncation = 0x4;
inline constexpr std::uint32_t kReasonFileCreate = 0x100;
inline constexpr std::uint32_t kReasonFileDelete = 0x200;
inline constexpr std::uint32_t kReasonRenameOldName = 0x1000;
inline constexpr std::uint32_t kReasonRenameNewName = 0x2000;
inline constexpr std::uint32_t kReasonBasicInfoChange = 0x8000;

// Where a change journal is read from: the journal's identity and the next USN.
struct JournalPosition {
  std::uint64_t JournalID = 0;
  std::int64_t Usn = 0;
  bool operator==(const JournalPosition&) const = default;
};

struct ChangeEvent {
  std::string Name;  // full path of the changed entry (the root itself, or below it)
  std::uint32_t Reason = 0;
  // A rename within the root comes as one event: Name is the new path, OldName the
  // old one, and Reason holds both rename bits. A rename into the root is a new
  // name alone, one out of it an old name alone.
  std::string OldName;
  // Events were lost: anything below Name may have changed unseen. Reason is 0.
  bool Rescan = false;
  // Change journal only: every change before this position has been reported by
  // this event or earlier ones, so once they are applied a later start may read on
  // from here. An event that carries only this (Name empty) reports no change.
  std::optional<JournalPosition> Resume;
};

// Receives the events in order, on the watcher's own thread. It may block (to
// bound a queue); it returns false once it takes no more events, and the watcher
// then stops delivering.
using ChangeSink = std::function<bool(ChangeEvent)>;

enum class ChangeMechanism { kAuto, kFanotify, kInotify };

class ChangeWatcher {
 public:
  virtual ~ChangeWatcher() = default;

  // Starts delivering on the watcher's thread; fails when it cannot start.
  virtual Status Start(ChangeSink sink) = 0;
  // Stops the thread and releases the kernel objects; later calls do nothing. A
  // sink blocked at this moment must return (the caller closes what it waits on).
  virtual Status Close() = 0;
  // "fanotify" or "inotify".
  virtual std::string_view Mechanism() const = 0;
};

// Watches everything below `root` (an existing folder). kAuto picks fanotify when
// the process may use it for every local filesystem below the root, else inotify;
// naming one forces it (kFanotify fails without the privilege). The setup of
// inotify watches walks the tree before this returns.
Expected<std::unique_ptr<ChangeWatcher>> OpenChangeWatcher(const std::filesystem::path& root,
                                                           ChangeMechanism mechanism = ChangeMechanism::kAuto);

}  // namespace quorvane::platform
