#pragma once
// The applications installed for the user, as the desktop's own menus list them,
// kept current while the launcher runs. On Linux these are the desktop entries of
// $XDG_DATA_HOME/applications and of each $XDG_DATA_DIRS/applications, read by GIO;
// where the system has no such list (Windows) there is none to open.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace quorvane::platform {

// One application, or one of its desktop actions ("New Private Window"), which the
// desktop offers as a launchable entry of its own.
struct DesktopApp {
  std::string ID;                     // the desktop file id ("org.gnome.Terminal.desktop")
  std::string Action;                 // the action's key; empty for the application itself
  std::string Name;                   // localised: the application's name, or the action's own
  std::string AppName;                // localised name of the application (equal to Name for it)
  std::string GenericName;            // localised, may be empty ("Web Browser")
  std::string Comment;                // localised, may be empty
  std::vector<std::string> Keywords;  // localised
  std::string Executable;             // the program's file name from its command, may be empty
  std::string File;                   // absolute path of the entry's file

  bool operator==(const DesktopApp&) const = default;
};

class DesktopApps {
 public:
  virtual ~DesktopApps() = default;
  // The applications the desktop shows, each followed by its actions, by name. What
  // the desktop hides is left out: entries marked NoDisplay or Hidden, entries not
  // meant for the current desktop (OnlyShowIn, NotShowIn), entries whose TryExec
  // program is missing. The first call waits for the first reading.
  virtual std::vector<DesktopApp> List() = 0;
  // Starts the application `id`, or its `action` when not empty, the way the
  // desktop does (field codes filled in, Terminal=true entries in a terminal),
  // without a shell and without waiting. An id or action not in the list is refused.
  virtual Status Launch(const std::string& id, const std::string& action) = 0;
};

// Reads the installed applications and watches their folders; `onChange` runs on a
// thread of the list each time an entry was added, changed or removed, once the
// list shows it. Fails where the system has no such list.
Expected<std::unique_ptr<DesktopApps>> OpenDesktopApps(std::function<void()> onChange);

}  // namespace quorvane::platform
