#pragma once
// Filesystem facilities the portable code needs from the OS.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

// Replaces `target` whole: writes "<target>.tmp" with permission bits `mode`,
// flushes and fsyncs it, renames it over `target`, then fsyncs the folder. A crash
// at any moment leaves either the old or the new content, never a mix.
Status WriteFileAtomic(const std::filesystem::path& target, std::string_view data, unsigned mode = 0644);

// Reads a whole file, refusing files larger than `maxBytes`.
Expected<std::string> ReadFile(const std::filesystem::path& file, size_t maxBytes = size_t{1} << 30);

// The user's home folder: $HOME, else the password database.
Expected<std::filesystem::path> HomeDir();

// The folder of everything the launcher keeps (~/.local/share/quorvane on POSIX,
// %USERPROFILE%\AppData\Local\Quorvane on Windows). Created (0755) on every call
// when missing; fails when there is no home folder or it cannot be created.
Expected<std::filesystem::path> ConfigDir();

// Folder of the index cache: $XDG_DATA_HOME/quorvane, else ~/.local/share/quorvane
// (Windows: %LOCALAPPDATA%\Quorvane, else the home path).
Expected<std::filesystem::path> IndexCacheDir();

// The system's temporary folder.
std::filesystem::path TempDir();

// Number of logical processors, at least 1.
unsigned ProcessorCount();

}  // namespace quorvane::platform
