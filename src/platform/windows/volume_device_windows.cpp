/*
 * Gives raw access to one volume: the change-journal control codes, and the path behind a file
 * reference. OpenVolumeDevice opens the volume and hands the handle to a WindowsVolumeDevice,
 * which owns it until Close or destruction. The three journal methods all go through control(),
 * which leaves the answer's bytes unparsed and returns how many were written.
 */
#include <windows.h>
#include <winioctl.h>

#include <string>

#include "platform/volume_source.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

using win::WindowsError;

class WindowsVolumeDevice final : public VolumeDevice {
 public:
  explicit WindowsVolumeDevice(HANDLE volume) : volume_(volume) {}
  ~WindowsVolumeDevice() override { (void)Close(); }

  std::expected<std::size_t, Failure> EnumUsnData(std::span<const std::byte> request,
                                                  std::span<std::byte> answer) override {
    return control(FSCTL_ENUM_USN_DATA, request, answer);
  }

  std::expected<std::size_t, Failure> QueryUsnJournal(std::span<std::byte> answer) override {
    return control(FSCTL_QUERY_USN_JOURNAL, {}, answer);
  }

  std::expected<std::size_t, Failure> ReadUsnJournal(std::span<const std::byte> request,
                                                     std::span<std::byte> answer) override {
    return control(FSCTL_READ_USN_JOURNAL, request, answer);
  }

  // The volume handle tells OpenFileById which volume the reference belongs to.
  // FILE_FLAG_BACKUP_SEMANTICS is needed because a reference may name a folder.
  Expected<std::string> PathOf(std::uint64_t reference) override {
    FILE_ID_DESCRIPTOR id{};
    id.dwSize = sizeof id;
    id.Type = FileIdType;
    id.FileId.QuadPart = static_cast<LONGLONG>(reference);
    // Attributes only: the file is neither read nor locked against its users.
    win::Handle file(OpenFileById(volume_, &id, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  FILE_FLAG_BACKUP_SEMANTICS));
    if (!file.Valid()) return std::unexpected(win::LastError("open file by id"));
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = GetFinalPathNameByHandleW(file.Get(), path.data(), static_cast<DWORD>(path.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (n == 0) return std::unexpected(win::LastError("path of file by id"));
      // On success n leaves out the terminating zero, so it is below the buffer size. A path of
      // 300 characters first answers 301 against 260; the buffer grows to 301, the next call
      // answers 300, and the path is cut to that.
      if (n < path.size()) {
        path.resize(n);
        break;
      }
      path.resize(n);  // n counts the terminating zero when the buffer was too small
    }
    // "\\?\C:\dir\name": the index spells paths without the long-path prefix.
    std::wstring_view text = path;
    if (text.starts_with(L"\\\\?\\")) text.remove_prefix(4);
    return win::Narrow(text);
  }

  Status Close() override {
    if (volume_ == INVALID_HANDLE_VALUE) return {};
    HANDLE h = volume_;
    // Cleared before CloseHandle, so that the destructor after an explicit Close, or a second
    // Close, finds nothing to do, even if closing failed.
    volume_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) return std::unexpected(WindowsError("CloseHandle", GetLastError()));
    return {};
  }

 private:
  // One control code on the volume, with the request and answer buffers as given.
  std::expected<std::size_t, Failure> control(DWORD code, std::span<const std::byte> request,
                                              std::span<std::byte> answer) {
    DWORD returned = 0;
    if (!DeviceIoControl(volume_, code, const_cast<std::byte*>(request.data()), static_cast<DWORD>(request.size()),
                         answer.data(), static_cast<DWORD>(answer.size()), &returned, nullptr)) {
      // Read at once, before building the message can change it. The number is returned beside the
      // text so that callers can tell a volume without a journal from other failures.
      DWORD error = GetLastError();
      return std::unexpected(Failure{error, WindowsError("DeviceIoControl", error)});
    }
    return returned;
  }

  HANDLE volume_;
};

}  // namespace

Expected<std::unique_ptr<VolumeDevice>> OpenVolumeDevice(std::string_view driveLetter) {
  // "C" becomes "\\.\C:", the volume itself; a trailing backslash would name its root folder
  // instead.
  std::wstring path = L"\\\\.\\";
  for (char c : driveLetter) path += static_cast<wchar_t>(static_cast<unsigned char>(c));
  path += L":";
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Reported as ErrAccessDenied, so that missing rights can be told from other failures.
    if (error == ERROR_ACCESS_DENIED) return Fail("open volume", ErrAccessDenied);
    return std::unexpected(WindowsError("open volume", error));
  }
  return std::make_unique<WindowsVolumeDevice>(h);
}

}  // namespace quorvane::platform
