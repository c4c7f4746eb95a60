/*
 * Writes files through a raw descriptor that one WritableFile owns at a time, and swaps a finished
 * file into place. To replace a file durably, call Create, Write, Sync and Close on a temporary
 * file, then ReplaceFile, which syncs the directory but not the file's contents.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/writable_file.h"

namespace quorvane::platform {

Expected<WritableFile> WritableFile::Create(const std::filesystem::path& file, unsigned mode) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(SystemError("open " + file.string(), errno));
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
    // The source is left at -1, so its destructor closes nothing.
    fd_ = std::exchange(other.fd_, -1);
    file_ = std::move(other.file_);
  }
  return *this;
}

WritableFile::~WritableFile() { (void)Close(); }

Status WritableFile::Write(std::string_view data) {
  if (fd_ < 0) return Fail("write " + file_.string() + ": file is closed");
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      // A signal arrived before any byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("write " + file_.string(), errno));
    }
    // A write may take fewer bytes than asked: if 4096 of 10000 go out, the loop continues with
    // the remaining 5904.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status WritableFile::Sync() {
  if (fd_ < 0) return Fail("fsync " + file_.string() + ": file is closed");
  if (::fsync(fd_) != 0) return std::unexpected(SystemError("fsync " + file_.string(), errno));
  return {};
}

Status WritableFile::Close() {
  if (fd_ < 0) return {};
  // fd_ becomes -1 before the result is known, so a failed close is not repeated on a number the
  // system may have reused.
  int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return std::unexpected(SystemError("close " + file_.string(), errno));
  return {};
}

Status ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(SystemError("rename " + from.string(), errno));
  std::filesystem::path dir = to.parent_path();
  // A bare name such as "a.db" has an empty parent, meaning the current directory. A failure from
  // here on leaves the rename done.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SystemError("open " + dir.string(), errno));
  int rc = ::fsync(fd);
  // Saved first, since close may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(SystemError("fsync " + dir.string(), err));
  return {};
}

}  // namespace quorvane::platform
