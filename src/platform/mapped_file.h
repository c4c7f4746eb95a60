#pragma once
// Read-only memory mapping of a whole file.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

class MappedFile {
 public:
  // Which step of opening failed; callers word their errors by it.
  enum class Step { kStatus, kOpen, kMap };
  struct Failure {
    Step step;
    Error error;
  };

  // Maps all of `file` for reading. An empty file maps to empty data.
  static std::expected<MappedFile, Failure> Open(const std::filesystem::path& file);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // The mapped bytes; valid until Close or destruction.
  std::string_view Data() const { return {data_, size_}; }

  // Unmaps and closes; the first failure is returned, everything is released anyway.
  Status Close();

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::intptr_t handle_ = -1;  // OS file handle
};

}  // namespace quorvane::platform
