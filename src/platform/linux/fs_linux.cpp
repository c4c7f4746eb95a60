#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/fs.h"
#include "platform/writable_file.h"

namespace quorvane::platform {
namespace fs = std::filesystem;

namespace {

Status writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("write " + name, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Expected<fs::path> ensureDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("create " + dir.string() + ": " + ec.message());
  // Only a folder we just made gets 0755; an existing one keeps the user's choice.
  return dir;
}

}  // namespace

Status WriteFileAtomic(const fs::path& target, std::string_view data, unsigned mode) {
  fs::path tmp = target;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(SystemError("create " + tmp.string(), errno));
  // An existing .tmp from a crashed run may carry other bits; the new file must not.
  ::fchmod(fd, static_cast<mode_t>(mode));
  Status st = writeAll(fd, data, tmp.string());
  if (st && ::fsync(fd) != 0) st = std::unexpected(SystemError("fsync " + tmp.string(), errno));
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
      int err = errno;
      ::close(fd);
      return std::unexpected(SystemError("read " + file.string(), err));
    }
    if (n == 0) break;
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
  return ensureDir(*home / ".local" / "share" / "quorvane");
}

Expected<fs::path> IndexCacheDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    return ensureDir(fs::path(xdg) / "quorvane");
  }
  return ConfigDir();
}

fs::path TempDir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

unsigned ProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace quorvane::platform
