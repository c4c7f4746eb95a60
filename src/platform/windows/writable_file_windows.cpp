// The file is held as a C runtime descriptor so the portable class keeps one shape
// on both systems; _commit is FlushFileBuffers on its handle.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/windows/win_text.h"
#include "platform/writable_file.h"

namespace quorvane::platform {

Expected<WritableFile> WritableFile::Create(const std::filesystem::path& file, unsigned mode) {
  // Windows knows only "read-only or not": the owner's write bit decides.
  int pmode = (mode & 0200) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  int fd = ::_wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, pmode);
  if (fd < 0) return std::unexpected(SystemError("open " + win::PathText(file), errno));
  WritableFile f;
  f.fd_ = fd;
  f.file_ = file;
  return f;
}

WritableFile::WritableFile(WritableFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), file_(std::move(other.file_)) {}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = std::exchange(other.fd_, -1);
    file_ = std::move(other.file_);
  }
  return *this;
}

WritableFile::~WritableFile() { (void)Close(); }

Status WritableFile::Write(std::string_view data) {
  if (fd_ < 0) return Fail("write " + win::PathText(file_) + ": file is closed");
  while (!data.empty()) {
    unsigned chunk = data.size() > INT_MAX ? INT_MAX : static_cast<unsigned>(data.size());
    int n = ::_write(fd_, data.data(), chunk);
    if (n < 0) return std::unexpected(SystemError("write " + win::PathText(file_), errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status WritableFile::Sync() {
  if (fd_ < 0) return Fail("fsync " + win::PathText(file_) + ": file is closed");
  if (::_commit(fd_) != 0) return std::unexpected(SystemError("fsync " + win::PathText(file_), errno));
  return {};
}

Status WritableFile::Close() {
  if (fd_ < 0) return {};
  if (::_close(std::exchange(fd_, -1)) != 0) {
    return std::unexpected(SystemError("close " + win::PathText(file_), errno));
  }
  return {};
}

// MOVEFILE_WRITE_THROUGH returns only once the rename is on disk, which is what the
// folder fsync achieves elsewhere; Windows has no way to sync a folder itself.
Status ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(win::LastError("rename " + win::PathText(from)));
  }
  return {};
}

}  // namespace quorvane::platform
