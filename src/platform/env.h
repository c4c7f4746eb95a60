#pragma once
// The one door to the program's surroundings for the stores that keep the user's
// state: settings from the environment, the clock, the folders the program keeps
// things in, and the file operations a store needs (read, replace whole, write in
// steps, rename, remove).
// The program runs on SystemEnv(); a test hands a store an Env that fails the way a
// real disk fails (full, a write or fsync refused) without touching file modes.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

// A file written in steps, as WritableFile in writable_file.h: for a store too large
// to hold whole in memory a second time. Destroyed while open, it closes unsynced.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual Status Write(std::string_view data) = 0;
  // Forces the written bytes to disk.
  virtual Status Sync() = 0;
  virtual Status Close() = 0;
};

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
  // Creates or truncates `file` for writing in steps. Replacing a file so is the
  // caller's work: write "<target>.tmp", sync and close it, RenameFile it over the
  // target, and remove it on any failure.
  virtual Expected<std::unique_ptr<FileWriter>> NewFileWriter(const std::filesystem::path& file, unsigned mode) = 0;
  // As ReplaceFile in writable_file.h: renames `from` over `to`, then forces the
  // folder entry to disk (a failure of that sync comes after the rename).
  virtual Status RenameFile(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file; one that does not exist is no error.
  virtual Status RemoveFile(const std::filesystem::path& file) = 0;
};

// The real surroundings: the process environment, the system clock, the OS's
// folders and file system.
Env& SystemEnv();

}  // namespace quorvane::platform
