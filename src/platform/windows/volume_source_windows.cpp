// The folder walk used where the change journal cannot be read (not NTFS, no
// administrator, Wine). Each folder is listed through its handle with
// FileIdBothDirectoryInfo, which gives every entry's file id, attributes and write
// time in one call per buffer, so no entry has to be opened; the file id is the
// entry's reference, stable across runs as the journal's would be. Folders are
// walked by one worker per processor.

#include <windows.h>

#include <atomic>
#include <optional>
#include <thread>

#include "common/log.h"
#include "common/thread_annotations.h"
#include "platform/fs.h"
#include "platform/volume_source.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

// Bytes per listing call; each worker thread has one buffer of this size.
constexpr DWORD kListBuffer = 64 * 1024;

// Joins the two halves of the file id: high 1 and low 5 give 4294967301. The high half is widened
// first, since a 32-bit value cannot be shifted by 32.
std::uint64_t idOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// The path with the \\?\ prefix, under which Windows takes every name as it is:
// without it a trailing space or dot of each name is dropped ("notes " opens
// "notes"), so a folder so named, and everything below it, could not be listed.
std::wstring verbatim(const std::filesystem::path& path) {
  std::wstring p = std::filesystem::path(path).make_preferred().native();
  if (p.starts_with(LR"(\\?\)") || p.starts_with(LR"(\\.\)")) return p;
  if (p.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + p.substr(2);
  if (p.size() >= 3 && p[1] == L':' && p[2] == L'\\') return LR"(\\?\)" + p;
  return p;  // relative: as it is
}

win::Handle openEntry(const std::filesystem::path& path) {
  return win::Handle(CreateFileW(verbatim(path).c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// A folder still to be listed; its reference becomes the parent reference of the entries found in
// it.
struct Folder {
  std::filesystem::path path;
  std::uint64_t reference = 0;  // 0 for the root
};

// What the workers of one walk share: the entries found, the folders still to
// list, how many workers are listing one, and what went wrong.
struct WalkState {
  Mutex mu;
  CondVar wake;  // a folder was queued, or the last worker went idle
  std::vector<FileEntry> all QV_GUARDED_BY(mu);
  std::vector<Folder> pending QV_GUARDED_BY(mu);
  unsigned busy QV_GUARDED_BY(mu) = 0;
  size_t skipped QV_GUARDED_BY(mu) = 0;
  std::optional<Error> rootFailed QV_GUARDED_BY(mu);
};

class WalkSource final : public VolumeSource {
 public:
  explicit WalkSource(std::filesystem::path root) : root_(std::move(root)) {}

  Expected<std::vector<FileEntry>> EnumerateFiles() override {
    WalkState state;
    {
      MutexLock lock(state.mu);
      state.pending.push_back({root_, 0});
    }
    auto worker = [&] {
      std::vector<FileEntry> found;
      std::vector<Folder> folders;
      for (;;) {
        Folder next;
        {
          MutexLock lock(state.mu);
          state.wake.wait(lock, [&]() QV_REQUIRES(state.mu) { return !state.pending.empty() || state.busy == 0; });
          if (state.pending.empty()) return;
          next = std::move(state.pending.back());
          state.pending.pop_back();
          ++state.busy;
        }
        found.clear();
        folders.clear();
        Status st = listFolder(next, found, folders);
        MutexLock lock(state.mu);
        if (!st) {
          if (next.reference == 0) state.rootFailed = st.error();
          ++state.skipped;
        }
        state.all.insert(state.all.end(), found.begin(), found.end());
        state.pending.insert(state.pending.end(), std::make_move_iterator(folders.begin()),
                             std::make_move_iterator(folders.end()));
        --state.busy;
        state.wake.notify_all();
      }
    };
    {
      std::vector<std::jthread> workers;
      for (unsigned i = 0; i < ProcessorCount(); ++i) workers.emplace_back(worker);
    }
    MutexLock lock(state.mu);
    if (state.rootFailed) return Fail("list " + win::PathText(root_), *state.rootFailed);
    if (state.skipped > 0) {
      log::Printf("[WARN] Skipped {} unreadable directories below {}", state.skipped, win::PathText(root_));
    }
    return std::move(state.all);
  }

  Expected<FileEntry> EntryForPath(const std::filesystem::path& path) override {
    win::Handle h = openEntry(path);
    if (!h.Valid()) return std::unexpected(win::LastError("open " + win::PathText(path)));
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.Get(), &info)) {
      return std::unexpected(win::LastError("stat " + win::PathText(path)));
    }
    FileEntry e;
    e.Name = win::PathText(path.filename());
    e.FileReferenceNumber = idOf(info);
    e.Attributes = info.dwFileAttributes;
    // Joins the FILETIME halves into the same count of 100-nanosecond steps that listFolder takes
    // from LastWriteTime.
    e.Timestamp = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                            info.ftLastWriteTime.dwLowDateTime);
    std::filesystem::path parent = path.parent_path();
    // The walk gives the root reference 0, not its real file id, so the id is looked up only for
    // other parents.
    if (!equivalentToRoot(parent)) {
      win::Handle p = openEntry(parent);
      BY_HANDLE_FILE_INFORMATION parentInfo;
      if (!p.Valid() || !GetFileInformationByHandle(p.Get(), &parentInfo)) {
        return std::unexpected(win::LastError("stat " + win::PathText(parent)));
      }
      e.ParentReferenceNumber = idOf(parentInfo);
    }
    return e;
  }

  const std::filesystem::path& Root() const override { return root_; }

 private:
  bool equivalentToRoot(const std::filesystem::path& p) const {
    std::error_code ec;
    // Compares the files themselves, not the spelling of the paths; an error gives false, and the
    // parent is then looked up.
    return std::filesystem::equivalent(p, root_, ec);
  }

  // Lists one folder: its entries into `found`, its sub-folders (reparse points not)
  // into `folders`.
  Status listFolder(const Folder& folder, std::vector<FileEntry>& found, std::vector<Folder>& folders) {
    win::Handle h = openEntry(folder.path);
    if (!h.Valid()) return std::unexpected(win::LastError("open " + win::PathText(folder.path)));
    // Aligned to 8 because the records in it hold 64-bit fields; per thread, so workers do not
    // overwrite each other's listing.
    alignas(8) static thread_local std::byte buffer[kListBuffer];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!GetFileInformationByHandleEx(h.Get(), kind, buffer, kListBuffer)) {
        DWORD code = GetLastError();
        // Running out of entries is reported as a failure with this code, and is the only
        // successful way out.
        if (code == ERROR_NO_MORE_FILES) return {};
        return std::unexpected(win::WindowsError("list " + win::PathText(folder.path), code));
      }
      // The restart class begins at the first entry, so keeping it would list the same entries
      // again and again.
      kind = FileIdBothDirectoryInfo;
      for (size_t at = 0;;) {
        const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
        // The name has no terminator and its length is in bytes: 8 bytes are 4 characters.
        std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
          FileEntry e;
          e.Name = win::Narrow(name);
          e.FileReferenceNumber = static_cast<std::uint64_t>(info->FileId.QuadPart);
          e.ParentReferenceNumber = folder.reference;
          e.Attributes = info->FileAttributes;
          e.Timestamp = info->LastWriteTime.QuadPart;
          // Reparse points are reported as entries but not entered, since a junction may lead back
          // to a folder above and the walk would not end.
          if ((e.Attributes & kAttributeDirectory) != 0 && (e.Attributes & kAttributeReparsePoint) == 0) {
            folders.push_back({folder.path / std::wstring(name), e.FileReferenceNumber});
          }
          found.push_back(std::move(e));
        }
        // Offsets count from the current record, and 0 marks the last one in the buffer.
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
    }
  }

  std::filesystem::path root_;
};

}  // namespace

Expected<std::unique_ptr<VolumeSource>> OpenVolumeSource(const std::filesystem::path& root) {
  win::Handle h = openEntry(root);
  if (!h.Valid()) return std::unexpected(win::LastError("open " + win::PathText(root)));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.Get(), &info))
    return std::unexpected(win::LastError("stat " + win::PathText(root)));
  // openEntry opens plain files too, so the attribute has to be checked.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fail(win::PathText(root) + ": not a folder");
  std::error_code ec;
  // Links in the root are resolved here, because openEntry would open a link itself instead of the
  // folder it leads to.
  std::filesystem::path resolved = std::filesystem::canonical(root, ec);
  if (ec) return Fail("resolve " + win::PathText(root) + ": " + ec.message());
  return std::make_unique<WalkSource>(resolved);
}

}  // namespace quorvane::platform
