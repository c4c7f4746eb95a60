#pragma once
// Starting things for the user the way the desktop does: application entries,
// programs with administrator rights, and the file manager's properties view.
// Arguments always travel as an argument vector, never through a shell.

#include <string>
#include <vector>

#include "common/error.h"

namespace quorvane::platform {

// Starts the executable file at the absolute `path` with administrator rights,
// through the desktop's elevation prompt (pkexec), without waiting for the prompt or
// the program. Fails when the prompt program cannot be started.
Status StartElevated(const std::string& path);

// Starts the application of the desktop entry file `desktopFile` (its Exec line,
// without field codes) with `args` appended as arguments, without waiting for it.
// Fails when the file is no launchable entry or the program cannot be started.
Status LaunchDesktopEntry(const std::string& desktopFile, const std::vector<std::string>& args);

// Asks the file manager (org.freedesktop.FileManager1.ShowItemProperties on the
// session bus) to show the properties of the absolute `path`. Fails with
// "file properties: <bus error>" when no file manager answers.
Status ShowItemProperties(const std::string& path);

}  // namespace quorvane::platform
