#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <vector>

#include "common/log.h"
#include "platform/fs.h"
#include "platform/writable_file.h"

namespace quorvane::platform {
namespace fs = std::filesystem;

namespace {

// A single write may take only part of the data, so the view shrinks by what was accepted until it
// is empty. Empty data succeeds without a call.
Status writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal arrived before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("write " + name, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;

// Sets `mode` on `path` when it is a folder or regular file (as `want` says) that
// the user owns and whose permission bits differ; links are left alone.
Status tighten(const fs::path& path, bool wantDir, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // A path that is already gone counts as done, which lets a tree walk survive files being
    // deleted under it.
    if (errno == ENOENT) return {};
    return std::unexpected(SystemError("stat " + path.string(), errno));
  }
  const bool kindMatches = wantDir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  // The mask covers setuid, setgid and sticky too: 02700 differs from 0700 and is reset, while an
  // exact match costs no chmod.
  if (!kindMatches || st.st_uid != ::geteuid() || (st.st_mode & 07777) == mode) return {};
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(SystemError("chmod " + path.string(), errno));
  return {};
}

}  // namespace

// Walks up from `dir` to the first path that exists, then creates downwards. With only /home/u
// present, /home/u/.local/share/quorvane collects quorvane, share, .local and makes them in
// reverse. Parents that already exist keep their modes; only `dir` itself is tightened.
Expected<fs::path> CreatePrivateDir(const fs::path& dir) {
  // Every folder made here is private from its first moment, not only the last one.
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p, ec))) break;
    missing.push_back(p);
    // The root is its own parent, so without this the walk would never end.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST means someone else made the folder since the check above, which is just as good.
    if (::mkdir(it->c_str(), kPrivateDir) != 0 && errno != EEXIST) {
      return std::unexpected(SystemError("create " + it->string(), errno));
    }
  }
  if (Status st = tighten(dir, true, kPrivateDir); !st) return Fail(st.error());
  return dir;
}

Status CreatePrivateFile(const fs::path& file) {
  // Without O_TRUNC existing content stays, and O_NOFOLLOW makes a link as the last path component
  // an error. The checks below use the descriptor, so they concern the very file that was opened.
  int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFile);
  if (fd < 0) return std::unexpected(SystemError("create " + file.string(), errno));
  struct stat st {};
  Status result;
  if (::fstat(fd, &st) != 0) {
    result = std::unexpected(SystemError("stat " + file.string(), errno));
  } else if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kPrivateFile &&
             ::fchmod(fd, kPrivateFile) != 0) {
    result = std::unexpected(SystemError("chmod " + file.string(), errno));
  }
  ::close(fd);
  return result;
}

Status MakeTreePrivate(const fs::path& dir) {
  if (Status st = tighten(dir, true, kPrivateDir); !st) return st;
  std::error_code ec;
  // With no options set, the walk does not descend through links to folders.
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec)
    return ec == std::errc::no_such_file_or_directory ? Status{} : Fail("read " + dir.string() + ": " + ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return Fail("read " + dir.string() + ": " + ec.message());
    const fs::file_status st = it->symlink_status(ec);
    if (ec) continue;  // gone since the listing
    if (fs::is_directory(st)) {
      if (Status t = tighten(it->path(), true, kPrivateDir); !t) return t;
    } else if (fs::is_regular_file(st)) {
      if (Status t = tighten(it->path(), false, kPrivateFile); !t) return t;
    }
  }
  // A failed increment turns the iterator into the end one, so the loop stops with the error still
  // in `ec`.
  if (ec) return Fail("read " + dir.string() + ": " + ec.message());
  return {};
}

// Writes a sibling .tmp file, flushes it to disk, and only then puts it in place of the target. A
// failure before that step leaves the target as it was and removes the .tmp.
Status WriteFileAtomic(const fs::path& target, std::string_view data, unsigned mode) {
  fs::path tmp = target;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(SystemError("create " + tmp.string(), errno));
  // An existing .tmp from a crashed run may carry other bits; the new file must not.
  ::fchmod(fd, static_cast<mode_t>(mode));
  Status st = writeAll(fd, data, tmp.string());
  if (st && ::fsync(fd) != 0) st = std::unexpected(SystemError("fsync " + tmp.string(), errno));
  // The close always runs, but its error is reported only if nothing failed earlier.
  if (::close(fd) != 0 && st) st = std::unexpected(SystemError("close " + tmp.string(), errno));
  if (!st) {
    ::unlink(tmp.c_str());
    return st;
  }
  st = ReplaceFile(tmp, target);
  if (!st) ::unlink(tmp.c_str());
  return st;
}

Expected<std::string> ReadFile(const fs::path& file, size_t maxBytes) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SystemError("open " + file.string(), errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(SystemError("read " + file.string(), err));
    }
    if (n == 0) break;
    // Checked before appending, so a file of exactly maxBytes passes and one byte more fails.
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return Fail("read " + file.string() + ": file too large");
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Expected<fs::path> HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return fs::path(pw->pw_dir);
  }
  return Fail("home directory not found");
}

Expected<fs::path> ConfigDir() {
  auto home = HomeDir();
  if (!home) return Fail(home.error());
  return CreatePrivateDir(*home / ".local" / "share" / "quorvane");
}

namespace {

// What older installs kept in the data folder that belongs with the cache: the
// database with its journal files, the path cache, and the caches of narrowed roots.
constexpr const char* kIndexCacheEntries[] = {"file_index.db",         "file_index.db-wal", "file_index.db-shm",
                                              "file_index.db-journal", "path_cache.bin",    "roots"};

// $XDG_<name>_HOME/quorvane when that is an absolute path, else ~/<fallback>/quorvane.
Expected<fs::path> xdgDir(const char* variable, const fs::path& fallback) {
  if (const char* xdg = std::getenv(variable); xdg != nullptr && *xdg == '/') return fs::path(xdg) / "quorvane";
  auto home = HomeDir();
  if (!home) return Fail(home.error());
  return *home / fallback / "quorvane";
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

void removeEntries(const fs::path& dir) {
  for (const char* name : kIndexCacheEntries) {
    std::error_code ec;
    fs::remove_all(dir / name, ec);
  }
}

// Moves an index cache left in `from` to `to`. Where `to` holds a cache already,
// that one is kept; where a part cannot be moved (another file system), the cache
// is removed from both places and the index is built anew. Either way none of it
// is left in `from`.
void moveIndexCache(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (from == to || fs::equivalent(from, to, ec)) return;
  if (std::none_of(std::begin(kIndexCacheEntries), std::end(kIndexCacheEntries),
                   [&](const char* name) { return present(from / name); })) {
    return;
  }
  if (std::any_of(std::begin(kIndexCacheEntries), std::end(kIndexCacheEntries),
                  [&](const char* name) { return present(to / name); })) {
    removeEntries(from);
    log::Printf("Removed the index cache an older version kept in {}; the one in {} is used", from.string(),
                to.string());
    return;
  }
  for (const char* name : kIndexCacheEntries) {
    if (!present(from / name)) continue;
    fs::rename(from / name, to / name, ec);
    if (ec) {
      removeEntries(from);
      removeEntries(to);
      log::Printf(
          "Removed the index cache an older version kept in {}, as it could not be moved to {}: {}; the "
          "index is built anew",
          from.string(), to.string(), ec.message());
      return;
    }
  }
  log::Printf("Moved the index cache from {} to {}", from.string(), to.string());
}

}  // namespace

Expected<fs::path> IndexCacheDir() {
  auto dir = xdgDir("XDG_CACHE_HOME", ".cache");
  if (!dir) return dir;
  auto made = CreatePrivateDir(*dir);
  if (!made) return made;
  // Older versions kept the cache in the data folder, where it filled backups.
  if (auto old = xdgDir("XDG_DATA_HOME", fs::path(".local") / "share"); old) moveIndexCache(*old, *made);
  return made;
}

fs::path TempDir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

unsigned ProcessorCount() {
  // The standard lets this return 0 when the count is unknown; callers get at least 1.
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace quorvane::platform
