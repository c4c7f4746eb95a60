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
    DWORD returned = 0;
    if (!DeviceIoControl(volume_, FSCTL_ENUM_USN_DATA, const_cast<std::byte*>(request.data()),
                         static_cast<DWORD>(request.size()), answer.data(), static_cast<DWORD>(answer.size()),
                         &returned, nullptr)) {
      DWORD code = GetLastError();
      return std::unexpected(Failure{code, WindowsError("DeviceIoControl", code)});
    }
    return returned;
  }

  Status Close() override {
    if (volume_ == INVALID_HANDLE_VALUE) return {};
    HANDLE h = volume_;
    volume_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) return std::unexpected(WindowsError("CloseHandle", GetLastError()));
    return {};
  }

 private:
  HANDLE volume_;
};

}  // namespace

Expected<std::unique_ptr<VolumeDevice>> OpenVolumeDevice(std::string_view driveLetter) {
  std::wstring path = L"\\\\.\\";
  for (char c : driveLetter) path += static_cast<wchar_t>(static_cast<unsigned char>(c));
  path += L":";
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(WindowsError("open volume", GetLastError()));
  return std::make_unique<WindowsVolumeDevice>(h);
}

}  // namespace quorvane::platform
