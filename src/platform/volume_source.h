#pragma once
// Where a full scan of the index reads its entries from.
//
// Linux: a parallel walk of the local disk filesystems below a root folder. The root
// itself is not an entry; its children carry parent reference 0, the same "the root"
// convention as the index's path building, which stops at an unknown parent.
//
// File references on Linux are stable 64-bit ids built from (filesystem, inode):
//  - a filesystem is named by the folder where it begins seen from the root: walking
//    up from an entry, the first folder whose parent lies on another device (or the
//    root itself). Its key is 0 for the root's own filesystem, otherwise the FNV-1a
//    hash of that folder's path relative to the root (never 0);
//  - reference = the inode number when the key is 0, else splitmix64(key XOR
//    splitmix64(inode)) (never 0).
// The key depends only on where filesystems are mounted, not on device numbers, so
// references stay the same across runs and reboots; EntryForPath derives the same
// reference from a statx of any path, which is what the change watcher uses.
//
// Mount points of virtual or network filesystems (proc, sysfs, tmpfs, devtmpfs,
// devpts, cgroup, cgroup2, overlay, squashfs, nfs, cifs/smb, FUSE, ...) are listed as
// entries but never entered. Bind mounts are not entered either (their content is
// listed where it really lives), and one of the filesystem it sits on is not listed at
// all, since it repeats an inode listed elsewhere; so every reference is unique. Symbolic links are entries
// and never followed. A file with several hard links is listed once, under the name
// that sorts first by (parent reference, name) — as the change journal lists a file
// once.
//
// Attributes: 0x10 directory, 0x400 symbolic link, 0x2 name starting with ".",
// kAttributeExecutable for a regular file with an execute bit. Timestamp: the
// modification time as a Windows file time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/file_entry.h"

namespace quorvane::platform {

// What the index already holds, so that a listing reads the status of only the
// entries that may have changed. Called from several threads at once.
//
// A name listed in a folder with the inode the index holds under that name and
// folder is the indexed file: a rename, move, deletion or creation changes the
// name, the folder or the inode. What a listing cannot see is a newer
// modification time or execute bit of such a file.
class ListingHint {
 public:
  virtual ~ListingHint() = default;
  // True when an entry with this reference, parent and name is indexed, and it is
  // a symbolic link exactly when `symbolicLink` says so (and never a folder).
  virtual bool Holds(std::uint64_t reference, std::uint64_t parent, std::string_view name, bool symbolicLink) const = 0;
};

struct Listing {
  std::vector<FileEntry> Entries;   // read from the disk, as EnumerateFiles gives them
  std::vector<std::uint64_t> Kept;  // listed, held by the hint, not read
};

class VolumeSource {
 public:
  virtual ~VolumeSource() = default;

  // Every entry below the root, in no particular order. Folders that cannot be read
  // are skipped and counted in one log line; only a root that cannot be read fails.
  virtual Expected<std::vector<FileEntry>> EnumerateFiles() = 0;

  // The entry the enumeration gives the file at `path` (an absolute path below the
  // root), from its current status; fails when it does not exist.
  virtual Expected<FileEntry> EntryForPath(const std::filesystem::path& path) = 0;

  // The root as resolved when opened (absolute, no symbolic links).
  virtual const std::filesystem::path& Root() const = 0;

  // The entries below the root as EnumerateFiles gives them, except that a file
  // or link `known` holds under its listed reference, folder and name is only
  // listed: its reference goes to Kept and its status is never read. A source
  // without a cheaper listing fails; its caller enumerates instead.
  virtual Expected<Listing> ListAgainst(const ListingHint& known) {
    (void)known;
    return Fail("listing against the index: not available for " + Root().string());
  }
};

// Opens the walk below `root` (settings::VolumeRoot() in the product). Fails with
// the OS error when the root cannot be resolved or is not a folder.
Expected<std::unique_ptr<VolumeSource>> OpenVolumeSource(const std::filesystem::path& root);

// The cause of the failure when the root folder does not exist (on Linux): opening
// the source, or a walk after the root was removed, fails with
// "open <root>: folder does not exist".
inline const Error ErrVolumeRootMissing = Error::Sentinel("folder does not exist");

// Change-journal access to an NTFS volume (Windows only; elsewhere opening fails).
class VolumeDevice {
 public:
  struct Failure {
    std::uint32_t code;  // OS error code
    Error error;
  };

  virtual ~VolumeDevice() = default;

  // One FSCTL_ENUM_USN_DATA request (`request` is an MFT_ENUM_DATA_V0): fills
  // `answer` and returns the number of bytes written.
  virtual std::expected<std::size_t, Failure> EnumUsnData(std::span<const std::byte> request,
                                                          std::span<std::byte> answer) = 0;

  // One FSCTL_QUERY_USN_JOURNAL: fills `answer` with a USN_JOURNAL_DATA (its V0
  // fields first, whichever version the system writes) and returns the bytes written.
  virtual std::expected<std::size_t, Failure> QueryUsnJournal(std::span<std::byte> answer) = 0;

  // One FSCTL_READ_USN_JOURNAL request (`request` is a READ_USN_JOURNAL_DATA_V0):
  // fills `answer` with the USN to read from next (8 bytes) and the USN_RECORD_V2
  // records after it, and returns the bytes written. Answers at once, also when
  // there is nothing new.
  virtual std::expected<std::size_t, Failure> ReadUsnJournal(std::span<const std::byte> request,
                                                             std::span<std::byte> answer) = 0;

  // The absolute path the file with this reference has now (UTF-8); fails when
  // it is gone or cannot be opened.
  virtual Expected<std::string> PathOf(std::uint64_t reference) = 0;

  virtual Status Close() = 0;
};

// The code with which the enumeration reports that it is complete.
inline constexpr std::uint32_t kErrorHandleEOF = 38;
// Journal reads that can never succeed from the asked position: the journal is
// being deleted, is not active, or no longer holds the records from there on.
inline constexpr std::uint32_t kErrorJournalDeleteInProgress = 1178;
inline constexpr std::uint32_t kErrorJournalNotActive = 1179;
inline constexpr std::uint32_t kErrorJournalEntryDeleted = 1181;

// The volume could not be opened because the user lacks the rights (on Windows,
// administrator rights). Recognised by identity, since the system's own text is in
// the user's language.
inline const Error ErrAccessDenied = Error::Sentinel("access is denied");

// Opens \\.\<letter>: for reading (administrator rights needed; ErrAccessDenied
// without them).
Expected<std::unique_ptr<VolumeDevice>> OpenVolumeDevice(std::string_view driveLetter);

}  // namespace quorvane::platform
