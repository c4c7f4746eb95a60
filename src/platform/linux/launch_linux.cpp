// Launching on Linux: pkexec for elevation, desktop entries read with GIO, and the
// file manager's D-Bus interface for properties. The D-Bus call uses a connection
// of its own, as the notifications do, leaving GIO's shared connection alone.

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/launch.h"
#include "platform/linux/session_bus.h"
#include "platform/process.h"

namespace quorvane::platform {
namespace {

// Activating a file manager that is not running yet takes a moment.
constexpr int kPropertiesTimeoutMs = 10000;
constexpr std::chrono::milliseconds kNoWait{0};

// Field codes stand for files, URLs, icons and names the desktop would fill in; our
// arguments take their place, so the codes themselves are dropped.
bool isFieldCode(std::string_view arg) {
  constexpr std::string_view kCodes = "fFuUickdDnNvm";
  return arg.size() == 2 && arg[0] == '%' && kCodes.find(arg[1]) != std::string_view::npos;
}

std::string unescapePercent(std::string_view arg) {
  std::string out;
  for (size_t i = 0; i < arg.size(); ++i) {
    out += arg[i];
    if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
  }
  return out;
}

}  // namespace

Status StartElevated(const std::string& path) {
  if (path.empty() || path.front() != '/') return Fail("elevate: not an absolute path: " + path);
  return StartProcess({"pkexec", path}, kNoWait);
}

Status LaunchDesktopEntry(const std::string& desktopFile, const std::vector<std::string>& args) {
  std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
      g_desktop_app_info_new_from_filename(desktopFile.c_str()), &g_object_unref);
  if (!info) return Fail("not a launchable desktop entry: " + desktopFile);
  const char* exec = g_app_info_get_commandline(G_APP_INFO(info.get()));
  if (exec == nullptr || *exec == '\0') return Fail("desktop entry has no command: " + desktopFile);
  gint argc = 0;
  gchar** parsed = nullptr;
  GError* error = nullptr;
  if (!g_shell_parse_argv(exec, &argc, &parsed, &error)) {
    return Fail("desktop entry " + desktopFile + ": " + TakeErrorMessage(error));
  }
  std::vector<std::string> argv;
  for (gint i = 0; i < argc; ++i) {
    if (!isFieldCode(parsed[i])) argv.push_back(unescapePercent(parsed[i]));
  }
  g_strfreev(parsed);
  if (argv.empty()) return Fail("desktop entry has no command: " + desktopFile);
  argv.insert(argv.end(), args.begin(), args.end());
  return StartProcess(argv, kNoWait);
}

Status ShowItemProperties(const std::string& path) {
  GError* error = nullptr;
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, &error), &g_free);
  if (!uri) return Fail("file properties: " + TakeErrorMessage(error));
  const gchar* uris[] = {uri.get(), nullptr};
  Status called = CallSessionService(
      {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
       "ShowItemProperties", g_variant_new("(^ass)", uris, ""), kPropertiesTimeoutMs},
      "");
  if (!called) return Fail("file properties: " + called.error().Text());
  return {};
}

}  // namespace quorvane::platform
