// The program's side of the GTK window shell: finds the module beside the running
// program and runs it. Whatever keeps the module from loading is ErrNoWebView, so
// that the launcher degrades to the browser shell instead of stopping.

#include <dlfcn.h>

#include "common/version.h"
#include "platform/helper_process.h"
#include "platform/linux/window_shell_gtk.h"
#include "platform/shell.h"

namespace quorvane::platform {

Status RunWindowShellModule(const std::filesystem::path& module, ShellHost& host, const WindowOptions& window,
                            EmbeddedFiles files) {
  // A bare name would make the dynamic loader search its path; a relative one, the
  // working folder.
  if (!module.is_absolute()) {
    return Fail(fmt::format("the launcher window's module {} is not an absolute path", module.string()), ErrNoWebView);
  }
  // Every symbol is bound now, so a module that does not fit this program fails
  // here, not halfway through a call.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Fail(fmt::format("cannot load the launcher window's module: {}", why != nullptr ? why : module.string()),
                ErrNoWebView);
  }
  const auto* entry = static_cast<const WindowShellEntry*>(::dlsym(handle, kWindowShellEntrySymbol));
  if (entry == nullptr || entry->run == nullptr) {
    ::dlclose(handle);
    return Fail(
        fmt::format("{} is not the launcher window's module (it has no {})", module.string(), kWindowShellEntrySymbol),
        ErrNoWebView);
  }
  if (entry->version != kVersion) {
    const std::string theirs(entry->version);
    ::dlclose(handle);
    return Fail(fmt::format("the launcher window's module {} belongs to Quorvane {}, not {} (reinstall Quorvane)",
                            module.string(), theirs, kVersion),
                ErrNoWebView);
  }
  // The module stays loaded for the rest of the process: GTK and WebKit keep types,
  // threads and exit handlers of theirs that outlive the window.
  return entry->run(host, window, files);
}

Status RunWindowShell(ShellHost& host, const WindowOptions& window, EmbeddedFiles files) {
  auto folder = ProgramDir();
  if (!folder) return Fail(fmt::format("find the launcher window's module: {}", folder.error().Text()), ErrNoWebView);
  return RunWindowShellModule(*folder / kWindowShellModuleFile, host, window, files);
}

}  // namespace quorvane::platform
