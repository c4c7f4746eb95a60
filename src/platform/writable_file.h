#pragma once
// A file written in steps whose failures callers report separately: create, write,
// sync, close, then rename into place. Whole-file replacement in one call is
// WriteFileAtomic (fs.h).

#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

class WritableFile {
 public:
  // Creates or truncates `file` with permission bits `mode` (less the umask).
  static Expected<WritableFile> Create(const std::filesystem::path& file, unsigned mode);

  WritableFile() = default;
  WritableFile(WritableFile&& other) noexcept;
  WritableFile& operator=(WritableFile&& other) noexcept;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  ~WritableFile();  // closes without syncing when still open

  Status Write(std::string_view data);
  // Forces the written bytes to disk.
  Status Sync();
  Status Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::filesystem::path file_;
};

// Renames `from` over `to` (replacing it atomically), then forces the folder entry
// to disk.
Status ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quorvane::platform
