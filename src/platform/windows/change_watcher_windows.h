#pragma once
// The ReadDirectoryChangesW watcher behind OpenChangeWatcher, with the size of the
// buffer the system fills named, so that a small one can show what happens when
// more changes come than it holds: the system drops them all and the watcher
// reports a rescan of the root, then watches on.

#include <windows.h>

#include <filesystem>
#include <memory>

#include "common/error.h"
#include "platform/change_watcher.h"

namespace quorvane::platform::win {

// The buffer OpenChangeWatcher uses: the most a network share accepts too.
inline constexpr DWORD kDirectoryChangesBuffer = 64 * 1024;

// Watches everything below `root` (an existing folder); `bufferBytes` is rounded up
// to whole DWORDs.
Expected<std::unique_ptr<ChangeWatcher>> OpenDirectoryWatcher(const std::filesystem::path& root, DWORD bufferBytes);

}  // namespace quorvane::platform::win
