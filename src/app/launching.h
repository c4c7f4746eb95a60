#pragma once
// Launching what the user picked: a quick action's command with its arguments, a
// program with administrator rights, the properties of a file. Nothing passes
// through a shell: programs get a real argument vector, documents and URLs go to
// the desktop's default handler.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/quick_actions.h"
#include "common/error.h"

namespace quorvane::app {

// What launching asks of the desktop. System() is the platform's; tests record.
struct LaunchBackend {
  // Starts argv (argv[0] an absolute path) without waiting for it.
  std::function<Status(const std::vector<std::string>& argv)> start;
  // Opens a document, folder or URL with the desktop's default handler.
  std::function<Status(std::string_view target)> open;
  // Starts the application of a desktop entry file with the arguments appended.
  std::function<Status(const std::string& desktopFile, const std::vector<std::string>& args)> launchEntry;
  // Starts an executable file (absolute path) with administrator rights.
  std::function<Status(const std::string& path)> startElevated;
  // Shows the file manager's properties of an absolute path.
  std::function<Status(const std::string& path)> showProperties;

  static LaunchBackend System();
};

// Starts the trimmed `target`: an executable file (an absolute path, or a command
// found by lookupCommand) with `args` as its arguments; a desktop entry file with
// `args` appended to its command; an existing document or folder, or a URL, with
// the default handler (the arguments then have no place and are not used). Empty
// target: "command target is required"; anything that cannot be started:
// "failed to launch <target>: <cause>". Does not wait for what it started.
Status LaunchCommand(std::string_view target, const std::vector<std::string>& args, const LookupEnv& env,
                     const LaunchBackend& backend);

// Starts the executable file `path` with administrator rights, without waiting.
// Missing path: "file does not exist: <path>". A path that is no executable file
// cannot be elevated on this desktop and is refused with a text saying so; a
// failure to start is "failed to run <path> as administrator: <cause>".
Status RunAsAdministrator(std::string_view path, const LaunchBackend& backend);

// Shows the file manager's properties of `path`. Missing path: "file does not
// exist: <path>"; otherwise the file manager's answer (its error when none answers).
Status ShowFileProperties(std::string_view path, const LaunchBackend& backend);

}  // namespace quorvane::app
