#pragma once
// The GTK window shell lives in a loadable module beside the program, so that a
// launcher run in the browser shell never maps WebKit, its JavaScript engine, media
// and speech libraries. The program loads the module by its full path in the
// program's own folder, only when the window is asked for; the module's own symbols
// come from the program (one logger, one set of settings, one icon theme), so the
// module carries the GTK code alone.

#include <filesystem>
#include <string_view>

#include "common/error.h"
#include "platform/shell.h"

namespace quorvane::platform {

// The module's file name, in the folder of the running program.
inline constexpr std::string_view kWindowShellModuleFile = "quorvane-window.so";

// What the module exports under kWindowShellEntrySymbol. Its layout is the one thing
// a module of another build must share with the program: change it never.
struct WindowShellEntry {
  // The version of the build that made the module: a module of another build may
  // see other layouts of what it is handed, so it is never run.
  std::string_view version;
  Status (*run)(ShellHost& host, const WindowOptions& window, EmbeddedFiles files);
};
inline constexpr const char* kWindowShellEntrySymbol = "quorvane_window_shell_entry";

// The GTK window shell itself, as RunWindowShell describes it (the module's entry,
// and linked straight into its tests).
Status RunGtkWindowShell(ShellHost& host, const WindowOptions& window, EmbeddedFiles files);

// Loads the module at `module` (an absolute path: never looked up on the library
// search path or in the working folder) and runs its shell. Fails with
// ErrNoWebView, before anything was started, when the path is relative, the file is
// missing or no loadable module, it has no entry, or it is of another version.
Status RunWindowShellModule(const std::filesystem::path& module, ShellHost& host, const WindowOptions& window,
                            EmbeddedFiles files);

}  // namespace quorvane::platform
