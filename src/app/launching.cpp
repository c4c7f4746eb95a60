/*
 * Decides how a target is started and hands it to a LaunchBackend, which does the actual work, so
 * the decisions can run without a desktop. LaunchCommand sorts its target into absolute path, URL
 * or command name, and startFile then chooses by file type between desktop entry, program and
 * default handler. RunAsAdministrator and ShowFileProperties take a path directly, refuse a
 * missing one first and pass on its absolute form. Failures come back as a Status.
 */
#include "app/launching.h"

#include <chrono>
#include <filesystem>

#include "common/path_text.h"
#include "common/utf8.h"
#include "platform/desktop.h"
#include "platform/launch.h"
#include "platform/process.h"

namespace quorvane::app {
namespace {
namespace fs = std::filesystem;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "scheme:rest" with a scheme of two or more letters, digits, "+", "-" or ".".
bool isURL(std::string_view t) {
  // In "mailto:x" the colon is at 6 and passes; in "c:/x" it is at 1, so a drive letter is no
  // scheme. "http:" fails because nothing follows the colon.
  size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon < 2 || colon + 1 >= t.size() || !isAlpha(t[0])) return false;
  for (char c : t.substr(0, colon)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool isDesktopEntry(std::string_view path) {
  constexpr std::string_view kExt = ".desktop";
  if (path.size() <= kExt.size()) return false;
  std::string tail(path.substr(path.size() - kExt.size()));
  // Folds ASCII capitals only, independent of locale, so "App.DESKTOP" matches too.
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == kExt;
}

bool isExecutableFile(const fs::file_status& st) {
  constexpr fs::perms kExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // Folders usually carry execute bits as well, so the regular-file test is needed. One bit of the
  // three is enough, whoever it applies to.
  return fs::is_regular_file(st) && (st.permissions() & kExec) != fs::perms::none;
}

// Starts a file found on disk by what it is.
Status startFile(const std::string& path, const std::vector<std::string>& args, const LaunchBackend& backend) {
  std::error_code ec;
  fs::file_status st = fs::status(PathFromUtf8(path), ec);
  // A path whose status cannot be determined gets the same answer as one that is absent.
  if (ec || !fs::exists(st)) return Fail("file does not exist");
  // Comes before the executable test, or an entry file with an execute bit would be run as a
  // program. A folder with this extension falls through to the default handler.
  if (fs::is_regular_file(st) && isDesktopEntry(path)) return backend.launchEntry(path, args);
  if (isExecutableFile(st)) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    return backend.start(argv);
  }
  return backend.open(path);
}

// Whether the path exists; only a definite "not found" says no.
bool missing(std::string_view path) {
  std::error_code ec;
  fs::file_status st = fs::status(PathFromUtf8(path), ec);
  // With another error, such as a denied folder, the type is not not_found, so the caller goes on
  // and its later steps report the problem.
  return st.type() == fs::file_type::not_found;
}

}  // namespace

// The initialisers must follow the order in which LaunchBackend declares its members.
LaunchBackend LaunchBackend::System() {
  return LaunchBackend{
      .start =
          [](const std::vector<std::string>& argv) {
            return platform::StartProcess(argv, std::chrono::milliseconds(0));
          },
      .open = [](std::string_view target) { return platform::OpenWithDefaultHandler(target); },
      .launchEntry = [](const std::string& file,
                        const std::vector<std::string>& args) { return platform::LaunchDesktopEntry(file, args); },
      .startElevated = [](const std::string& path) { return platform::StartElevated(path); },
      .showProperties = [](const std::string& path) { return platform::ShowItemProperties(path); },
  };
}

Status LaunchCommand(std::string_view rawTarget, const std::vector<std::string>& args, const LookupEnv& env,
                     const LaunchBackend& backend) {
  std::string target(TrimASCIISpace(rawTarget));
  if (target.empty()) return Fail("command target is required");
  Status st;
  // The order matters: a name of URL form goes to the default handler and is not looked up as a
  // command.
  if (target.front() == '/') {
    st = startFile(target, args, backend);
  } else if (isURL(target)) {
    st = backend.open(target);
  } else if (std::string found = lookupCommand(target, env); !found.empty()) {
    st = startFile(found, args, backend);
  } else {
    st = Fail("program not found");
  }
  // Each branch's error is wrapped here once, with the trimmed target in the text.
  if (!st) return Fail("failed to launch " + target, st.error());
  return {};
}

Status RunAsAdministrator(std::string_view path, const LaunchBackend& backend) {
  if (missing(path)) return Fail("file does not exist: " + std::string(path));
  std::error_code ec;
  // A relative path is resolved against the working directory, and "." and ".." are removed as
  // text: "/opt/a/../b" becomes "/opt/b". The check below uses this same form, so the file tested
  // is the path handed on.
  const fs::path absolute = fs::absolute(PathFromUtf8(path), ec).lexically_normal();
  if (ec) return Fail("failed to run " + std::string(path) + " as administrator: " + ec.message());
  // The error code needs no look here: a failed status is no regular file and is refused.
  if (!isExecutableFile(fs::status(absolute, ec))) {
    return Fail("cannot run " + std::string(path) + " as administrator: only executable files can be run elevated");
  }
  if (Status st = backend.startElevated(PathToUtf8(absolute)); !st) {
    return Fail("failed to run " + std::string(path) + " as administrator", st.error());
  }
  return {};
}

Status ShowFileProperties(std::string_view path, const LaunchBackend& backend) {
  if (missing(path)) return Fail("file does not exist: " + std::string(path));
  std::error_code ec;
  std::string absolute = PathToUtf8(fs::absolute(PathFromUtf8(path), ec).lexically_normal());
  if (ec) return Fail("file properties: " + ec.message());
  // Folders are accepted as well, since only existence was checked, and the backend's error is
  // returned unwrapped.
  return backend.showProperties(absolute);
}

}  // namespace quorvane::app
