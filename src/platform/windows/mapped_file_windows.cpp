/*
 * Maps a whole file read-only and owns the view and the file handle until closing or destruction.
 * Opening fills a local object step by step, so an early error return lets its destructor release
 * what was already acquired. Moves hand both resources over, and closing resets the fields so that
 * it can run repeatedly.
 */
#include <windows.h>

#include <utility>

#include "platform/mapped_file.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {

using win::LastError;

// The mapping object is closed right after the view is mapped: the view keeps it
// alive, and only the file handle needs keeping.
std::expected<MappedFile, MappedFile::Failure> MappedFile::Open(const std::filesystem::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA attrs;
  // Asked only for its success, so a path that cannot be looked up is reported as kStatus, apart
  // from a kOpen failure.
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &attrs)) {
    return std::unexpected(Failure{Step::kStatus, LastError("stat " + win::PathText(file))});
  }
  // While this handle is open, others may read, rename or delete the file but not open it for
  // writing.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(Failure{Step::kOpen, LastError("open " + win::PathText(file))});
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    Error err = LastError("stat " + win::PathText(file));
    CloseHandle(h);
    return std::unexpected(Failure{Step::kOpen, err});
  }
  MappedFile m;
  m.handle_ = reinterpret_cast<std::intptr_t>(h);
  m.size_ = static_cast<std::size_t>(size.QuadPart);
  // Windows refuses to map a file of zero length, so an empty file succeeds with no view and size
  // 0.
  if (m.size_ > 0) {
    HANDLE mapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
      m.size_ = 0;
      return std::unexpected(Failure{Step::kMap, LastError("create file mapping")});
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    // Taken before CloseHandle, which could overwrite the thread's last error.
    Error err = LastError("map view");
    CloseHandle(mapping);
    if (view == nullptr) {
      m.size_ = 0;
      return std::unexpected(Failure{Step::kMap, err});
    }
    m.data_ = static_cast<const char*>(view);
  }
  return m;
}

// The source is left with null, 0 and -1, so its destructor releases nothing.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      handle_(std::exchange(other.handle_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this check, a self-move would close the very mapping it is meant to keep.
  if (this != &other) {
    (void)Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

MappedFile::~MappedFile() { (void)Close(); }

Status MappedFile::Close() {
  Status st;
  if (data_ != nullptr && !UnmapViewOfFile(data_)) st = std::unexpected(LastError("unmap view"));
  // The handle is closed even when unmapping failed; testing st last keeps the first error as the
  // one reported.
  if (handle_ != -1 && !CloseHandle(reinterpret_cast<HANDLE>(handle_)) && st) {
    st = std::unexpected(LastError("close"));
  }
  data_ = nullptr;
  size_ = 0;
  handle_ = -1;
  return st;
}

}  // namespace quorvane::platform
