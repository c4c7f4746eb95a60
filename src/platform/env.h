#pragma once
// The one door to the program's surroundings for the stores that keep the user's
// state: settings from the environment, the clock, the folders the program keeps
// things in, and the file operations a store needs (read, replace whole, remove).
// The program runs on SystemEnv(); a test hands a store an Env that fails the way a
// real disk fails (full, a write or fsync refused) without touching file modes.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

class Env {
 public:
  virtual ~Env() = default;

  // A setting from the process environment; nullopt when it is not set.
  virtual std::optional<std::string> Variable(std::string_view name) const = 0;
  virtual std::chrono::system_clock::time_point Now() const = 0;

  // The folder of what the user would miss (created private on demand).
  virtual Expected<std::filesystem::path> ConfigDir() = 0;
  // The folder of what can be rebuilt, such as the index cache.
  virtual Expected<std::filesystem::path> CacheDir() = 0;

  // As WriteFileAtomic in fs.h: the old content or the new one, never a mix.
  virtual Status ReplaceFileWhole(const std::filesystem::path& target, std::string_view data, unsigned mode) = 0;
  // As ReadFile in fs.h.
  virtual Expected<std::string> ReadWholeFile(const std::filesystem::path& file, size_t maxBytes) = 0;
  // Removes a file; one that does not exist is no error.
  virtual Status RemoveFile(const std::filesystem::path& file) = 0;
};

// The real surroundings: the process environment, the system clock, the OS's
// folders and file system.
Env& SystemEnv();

}  // namespace quorvane::platform
