// Changes below a folder through recursive ReadDirectoryChangesW, for volumes whose
// change journal cannot be read. One overlapped read is always outstanding from
// Start on, so nothing between two reads is lost; when the system's buffer
// overflowed it reports nothing, and the whole root is named for a rescan.

#include <windows.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/windows/change_watcher_windows.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

class DirectoryWatcher final : public ChangeWatcher {
 public:
  DirectoryWatcher(std::filesystem::path root, win::Handle dir, win::Handle ready, win::Handle stop, DWORD bufferBytes)
      : root_(std::move(root)), dir_(std::move(dir)), ready_(std::move(ready)), stop_(std::move(stop)) {
    buffer_.resize((bufferBytes + sizeof(DWORD) - 1) / sizeof(DWORD));
  }
  ~DirectoryWatcher() override { (void)Close(); }

  Status Start(ChangeSink sink) override {
    if (thread_.joinable()) return Fail("change watcher already started");
    // The system cancels a read when the thread that issued it ends, and the thread
    // that starts a watch may end soon after: every read is issued by the watcher's
    // own thread, the first before Start returns.
    std::promise<Status> firstRead;
    auto issued = firstRead.get_future();
    thread_ = std::jthread([this, sink = std::move(sink), firstRead = std::move(firstRead)]() mutable {
      Status st = issueRead();
      const bool reading = st.has_value();
      firstRead.set_value(std::move(st));
      if (reading) run(sink);
    });
    Status st = issued.get();
    if (!st) thread_.join();
    return st;
  }

  Status Close() override {
    if (!dir_.Valid()) return {};
    SetEvent(stop_.Get());
    if (thread_.joinable()) thread_.join();
    CancelIoEx(dir_.Get(), &overlapped_);
    DWORD ignored = 0;
    GetOverlappedResult(dir_.Get(), &overlapped_, &ignored, TRUE);
    dir_.Reset();
    return {};
  }

  std::string_view Mechanism() const override { return "ReadDirectoryChangesW"; }

 private:
  Status issueRead() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = ready_.Get();
    if (!ReadDirectoryChangesW(dir_.Get(), buffer_.data(), static_cast<DWORD>(buffer_.size() * sizeof(DWORD)), TRUE,
                               kFilter, nullptr, &overlapped_, nullptr)) {
      return std::unexpected(win::LastError("watch " + win::PathText(root_)));
    }
    return {};
  }

  std::string pathOf(std::wstring_view relative) const { return win::PathText(root_ / std::wstring(relative)); }

  // Turns one filled buffer into events; false once the sink takes no more.
  bool deliver(const DWORD* data, DWORD bytes, const ChangeSink& sink) {
    if (bytes == 0)
      return sink(ChangeEvent{.Name = win::PathText(root_), .Reason = 0, .OldName = {}, .Rescan = true, .Resume = {}});
    const auto* base = reinterpret_cast<const std::byte*>(data);
    std::string pendingOld;  // an old name waiting for its new one
    auto flushOld = [&] {
      if (pendingOld.empty()) return true;
      ChangeEvent e{
          .Name = std::move(pendingOld), .Reason = kReasonRenameOldName, .OldName = {}, .Rescan = false, .Resume = {}};
      pendingOld.clear();
      return sink(std::move(e));
    };
    for (size_t at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
      std::string name = pathOf(std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
      ChangeEvent e;
      bool send = true;
      switch (info->Action) {
        case FILE_ACTION_ADDED:
          e = {.Name = std::move(name), .Reason = kReasonFileCreate, .OldName = {}, .Rescan = false, .Resume = {}};
          break;
        case FILE_ACTION_REMOVED:
          e = {.Name = std::move(name), .Reason = kReasonFileDelete, .OldName = {}, .Rescan = false, .Resume = {}};
          break;
        case FILE_ACTION_MODIFIED:
          e = {.Name = std::move(name),
               .Reason = kReasonDataOverwrite | kReasonBasicInfoChange,
               .OldName = {},
               .Rescan = false,
               .Resume = {}};
          break;
        case FILE_ACTION_RENAMED_OLD_NAME:
          if (!flushOld()) return false;
          pendingOld = std::move(name);
          send = false;
          break;
        case FILE_ACTION_RENAMED_NEW_NAME:
          e = {.Name = std::move(name),
               .Reason = kReasonRenameNewName,
               .OldName = std::move(pendingOld),
               .Rescan = false,
               .Resume = {}};
          if (!e.OldName.empty()) e.Reason |= kReasonRenameOldName;
          pendingOld.clear();
          break;
        default:
          send = false;
          break;
      }
      if (send && info->Action != FILE_ACTION_RENAMED_NEW_NAME && !flushOld()) return false;
      if (send && !sink(std::move(e))) return false;
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
    return flushOld();
  }

  void run(const ChangeSink& sink) {
    HANDLE waits[] = {stop_.Get(), ready_.Get()};
    for (;;) {
      DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (r != WAIT_OBJECT_0 + 1) return;
      DWORD bytes = 0;
      if (!GetOverlappedResult(dir_.Get(), &overlapped_, &bytes, FALSE)) {
        // An overflow completes with this warning and nothing kept: a rescan, and
        // the watch goes on.
        if (GetLastError() != ERROR_NOTIFY_ENUM_DIR) {
          // The folder itself went away or the read failed: report the root once.
          sink(ChangeEvent{.Name = win::PathText(root_), .Reason = 0, .OldName = {}, .Rescan = true, .Resume = {}});
          return;
        }
        bytes = 0;
      }
      // The next read is issued before the events are handed on, so changes made
      // while the sink works are kept by the system.
      std::vector<DWORD> filled(buffer_.begin(), buffer_.begin() + (bytes + sizeof(DWORD) - 1) / sizeof(DWORD));
      Status reading = issueRead();
      if (!deliver(filled.data(), bytes, sink) || !reading) return;
    }
  }

  std::filesystem::path root_;
  win::Handle dir_;
  win::Handle ready_;  // the overlapped read's event
  win::Handle stop_;   // set by Close
  OVERLAPPED overlapped_{};
  std::vector<DWORD> buffer_;  // DWORD-aligned, as the system requires
  std::jthread thread_;
};

}  // namespace

namespace win {

Expected<std::unique_ptr<ChangeWatcher>> OpenDirectoryWatcher(const std::filesystem::path& root, DWORD bufferBytes) {
  Handle dir(CreateFileW(root.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
  if (!dir.Valid()) return std::unexpected(LastError("open " + PathText(root)));
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!ready.Valid() || !stop.Valid()) return std::unexpected(LastError("change watcher"));
  return std::make_unique<DirectoryWatcher>(root, std::move(dir), std::move(ready), std::move(stop), bufferBytes);
}

}  // namespace win

Expected<std::unique_ptr<ChangeWatcher>> OpenChangeWatcher(const std::filesystem::path& root,
                                                           ChangeMechanism mechanism) {
  if (mechanism == ChangeMechanism::kFanotify) return Fail("fanotify is not available on Windows");
  return win::OpenDirectoryWatcher(root, win::kDirectoryChangesBuffer);
}

}  // namespace quorvane::platform
