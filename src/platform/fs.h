#pragma once
// Filesystem facilities the portable code needs from the OS.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

// Replaces `target` whole: writes "<target>.tmp" with permission bits `mode`,
// flushes and fsyncs it, renames it over `target`, then fsyncs the folder. A crash
// at any moment leaves either the old or the new content, never a mix. Everything
// the launcher keeps is the user's own, so the default is private.
Status WriteFileAtomic(const std::filesystem::path& target, std::string_view data, unsigned mode = 0600);

// Reads a whole file, refusing files larger than `maxBytes`.
Expected<std::string> ReadFile(const std::filesystem::path& file, size_t maxBytes = size_t{1} << 30);

// The user's home folder: $HOME, else the password database.
Expected<std::filesystem::path> HomeDir();

// The folder of everything the launcher keeps (~/.local/share/quorvane on POSIX,
// %USERPROFILE%\AppData\Local\Quorvane on Windows). Created private (as by
// CreatePrivateDir) on every call when missing; fails when there is no home folder
// or it cannot be created.
Expected<std::filesystem::path> ConfigDir();

// Folder of the index cache, which can always be built again: $XDG_CACHE_HOME/quorvane,
// else ~/.cache/quorvane, created private (Windows: the config folder). A cache that
// an older version kept in the data folder ($XDG_DATA_HOME/quorvane or
// ~/.local/share/quorvane) is moved here, or removed when it cannot be moved.
Expected<std::filesystem::path> IndexCacheDir();

// Creates `dir` and its missing parents, then makes `dir` itself private: on POSIX
// mode 0700 when the user owns it (a symbolic link or someone else's folder is
// left as it is). Answers `dir`.
Expected<std::filesystem::path> CreatePrivateDir(const std::filesystem::path& dir);

// Creates `file` empty and private (0600 on POSIX) when it is missing, and makes an
// existing one private; for files a library opens itself (SQLite gives its
// journal and WAL files the mode of the database file).
Status CreatePrivateFile(const std::filesystem::path& file);

// Tightens a folder tree the launcher owns, as left by an older install: `dir` and
// every folder below it that the user owns become 0700, every such regular file
// 0600 (POSIX). Symbolic links are neither followed nor changed. A missing `dir`
// is no error.
Status MakeTreePrivate(const std::filesystem::path& dir);

// The system's temporary folder.
std::filesystem::path TempDir();

// Number of logical processors, at least 1.
unsigned ProcessorCount();

}  // namespace quorvane::platform
