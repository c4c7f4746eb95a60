/*
 * Maps a whole file read-only into memory and owns both the mapping and the descriptor behind it.
 * Open fills a MappedFile step by step and names the step that failed. Moving hands both resources
 * over and leaves the source as Close leaves an object: null, 0 and -1, so closing it again
 * releases nothing.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/mapped_file.h"

namespace quorvane::platform {

std::expected<MappedFile, MappedFile::Failure> MappedFile::Open(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return std::unexpected(Failure{Step::kStatus, SystemError("stat " + file.string(), errno)});
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Failure{Step::kOpen, SystemError("open " + file.string(), errno)});
  // The size of what was opened counts, not of what the name pointed to before.
  if (::fstat(fd, &st) != 0) {
    // Kept because close may overwrite errno; fd has no owner yet, so it is closed by hand.
    int err = errno;
    ::close(fd);
    return std::unexpected(Failure{Step::kOpen, SystemError("stat " + file.string(), err)});
  }
  MappedFile m;
  m.handle_ = fd;
  m.size_ = static_cast<std::size_t>(st.st_size);
  // mmap rejects a length of 0, so an empty file keeps only its descriptor and a null data_.
  if (m.size_ > 0) {
    void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      int err = errno;
      // m already owns fd, and its destructor closes it.
      m.size_ = 0;
      return std::unexpected(Failure{Step::kMap, SystemError("mmap " + file.string(), err)});
    }
    m.data_ = static_cast<const char*>(p);
  }
  return m;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      handle_(std::exchange(other.handle_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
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
  if (data_ != nullptr && ::munmap(const_cast<char*>(data_), size_) != 0)
    st = std::unexpected(SystemError("munmap", errno));
  // Runs even after a failed munmap, whose error is then the one returned.
  if (handle_ >= 0 && ::close(static_cast<int>(handle_)) != 0 && st) st = std::unexpected(SystemError("close", errno));
  data_ = nullptr;
  size_ = 0;
  handle_ = -1;
  return st;
}

}  // namespace quorvane::platform
