// Who the instance is, is decided by a lock in the configuration folder: the runtime
// folder may be missing, made first by another user, or served by a hung instance,
// and whatever it does, one home must have one writer. The meeting point is
// $XDG_RUNTIME_DIR/quorvane/instance.sock, with a lock file next to it so two starts
// at the same moment cannot both bind: the holder of that lock listens, everyone
// else connects. A socket file left behind by a crashed instance is replaced, since
// its lock died with it.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/log.h"
#include "platform/fs.h"
#include "platform/single_instance.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both ends compare the whole line, newline included, so a message cut short by a timeout does not
// match.
constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShownReply = "ok\n";
// This wait also covers the instance's show callback, because serve replies after the callback
// returns.
constexpr int kReplyTimeoutMs = 10000;

// Owns one descriptor and closes it when destroyed; a negative value means it holds none. Moving
// from an Fd leaves -1 behind, so a descriptor is not closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // The swap gives the old descriptor to the other object, which closes it at the end of its own
  // life.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The private folder the socket lives in, created when missing. Refuses a folder
// that another user owns or others can enter: whoever can reach the socket could
// otherwise pose as the instance.
Expected<fs::path> privateFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/')
    return Fail("XDG_RUNTIME_DIR is not set to an absolute folder; the desktop session provides it");
  fs::path dir = fs::path(runtime) / "quorvane";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(SystemError("create " + dir.string(), errno));
  struct stat st {};
  // lstat does not follow links, so a symlink at this path fails the folder test instead of being
  // judged by its target. The check also covers a folder that mkdir found already there.
  if (::lstat(dir.c_str(), &st) != 0) return Fail(SystemError("inspect " + dir.string(), errno));
  // The mask 077 picks the group and other bits: mode 0711 leaves 011 and is refused, 0700 leaves
  // 0.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return Fail(dir.string() + " is not a private folder of this user (it must be a 0700 folder owned by uid " +
                std::to_string(::getuid()) + ")");
  return dir;
}

Expected<sockaddr_un> socketAddress(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The comparison keeps room for the terminating NUL copied below: with the 108 bytes of sun_path
  // on Linux, 107 characters is the longest path.
  if (path.native().size() >= sizeof addr.sun_path) return Fail("socket path is too long: " + path.string());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

// The kernel supplies these credentials, so the peer cannot simply claim another uid. A failed
// lookup counts as a different user.
bool peerIsThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Reads up to `max` bytes until a newline, waiting at most `timeoutMs` in all.
std::string readLine(int fd, size_t max, int timeoutMs) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (line.size() < max && (line.empty() || line.back() != '\n')) {
    // Recomputed on each pass, so a peer that sends one byte at a time cannot stretch the wait
    // past timeoutMs. On timeout, error or end of stream the caller gets whatever has arrived,
    // perhaps without a newline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[64];
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, max - line.size()), 0);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  return line;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns writing to a closed peer into an error return; otherwise SIGPIPE would by
    // default end the process. A short send is continued with the rest of the data.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Holds the home's lock for as long as it lives.
class HomeInstance : public SingleInstance {
 public:
  explicit HomeInstance(Fd home) : home_(std::move(home)) {}

 private:
  Fd home_;
};

class SocketInstance : public HomeInstance {
 public:
  SocketInstance(Fd home, Fd lock, Fd listener, Fd wake, fs::path socketPath, std::function<void()> onShow)
      : HomeInstance(std::move(home)),
        lock_(std::move(lock)),
        listener_(std::move(listener)),
        wake_(std::move(wake)),
        socketPath_(std::move(socketPath)),
        onShow_(std::move(onShow)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~SocketInstance() override {
    std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
    // Removed while the lock is still held, so a new instance never loses its socket.
    ::unlink(socketPath_.c_str());
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log::Printf("Warning: the single-instance listener stopped: {}", std::strerror(errno));
        return;
      }
      // Looked at before accepting, so shutting down goes ahead of requests still queued.
      if (fds[1].revents != 0) return;
      Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer.ok()) continue;
      if (!peerIsThisUser(peer.get())) {
        log::Printf("Refused a request on the launcher's socket from another user");
        continue;
      }
      // Requests are served in turn, so the limits of 64 bytes and 2 seconds keep a silent client
      // from holding up the next one for long.
      std::string request = readLine(peer.get(), 64, 2000);
      if (request != kShowRequest) {
        (void)writeAll(peer.get(), "unknown request\n");
        continue;
      }
      log::Printf("Another start asked for the window");
      if (onShow_) onShow_();
      (void)writeAll(peer.get(), kShownReply);
    }
  }

  Fd lock_;
  Fd listener_;
  Fd wake_;
  const fs::path socketPath_;
  const std::function<void()> onShow_;
  std::thread thread_;
};

// Listens at `path`; `home` passes to the instance only when it listens.
Expected<std::unique_ptr<SingleInstance>> listen(Fd& home, Fd lock, const fs::path& path,
                                                 std::function<void()> onShow) {
  auto addr = socketAddress(path);
  if (!addr) return Fail(addr.error());
  ::unlink(path.c_str());  // left by an instance that ended without cleaning up
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.ok()) return Fail(SystemError("socket", errno));
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return Fail(SystemError("bind " + path.string(), errno));
  if (::chmod(path.c_str(), 0600) != 0) return Fail(SystemError("chmod " + path.string(), errno));
  if (::listen(sock.get(), 8) != 0) return Fail(SystemError("listen " + path.string(), errno));
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake.ok()) return Fail(SystemError("eventfd", errno));
  return std::make_unique<SocketInstance>(std::move(home), std::move(lock), std::move(sock), std::move(wake), path,
                                          std::move(onShow));
}

// Asks the running instance to show its window. It may hold the lock a moment
// before it listens, so connecting is retried for a while.
Status askToShow(const fs::path& path) {
  auto addr = socketAddress(path);
  if (!addr) return Fail(addr.error());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    // Each attempt gets a new socket, because the state of one whose connect failed is not
    // portable to rely on.
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.ok()) return Fail(SystemError("socket", errno));
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      if (!peerIsThisUser(sock.get())) return Fail(path.string() + " is served by another user");
      if (!writeAll(sock.get(), kShowRequest)) return Fail(SystemError("send to the running launcher", errno));
      if (readLine(sock.get(), 64, kReplyTimeoutMs) != kShownReply) return Fail("the running launcher did not answer");
      return {};
    }
    int err = errno;
    // ENOENT means the socket file is not there yet, ECONNREFUSED that it exists but nobody
    // listens on it. Both can occur while the lock holder is still starting; other errors end the
    // attempt at once.
    if ((err != ENOENT && err != ECONNREFUSED) || std::chrono::steady_clock::now() > deadline)
      return Fail(SystemError("connect to the running launcher at " + path.string(), err));
    std::this_thread::sleep_for(20ms);
  }
}

// The lock of this home's configuration folder: held (a valid Fd), held by another
// launcher (an invalid one), or an error when the folder or its lock file cannot
// be had.
Expected<Fd> lockHome(fs::path& path) {
  auto config = ConfigDir();
  if (!config) return Fail(config.error());
  path = *config / "instance.lock";
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.ok()) return Fail(SystemError("open " + path.string(), errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
  if (errno != EWOULDBLOCK) return Fail(SystemError("lock " + path.string(), errno));
  return Fd();
}

}  // namespace

Expected<InstanceClaim> ClaimSingleInstance(std::function<void()> onShowRequest) {
  fs::path homeLockPath;
  Expected<Fd> home = lockHome(homeLockPath);
  Expected<fs::path> dir = privateFolder();
  if (home && !home->ok()) {
    // Another launcher writes this home: it shows its window, or this start must
    // not run beside it.
    Status asked = dir ? askToShow(*dir / "instance.sock") : Status(std::unexpected(dir.error()));
    if (asked) return InstanceClaim{true, nullptr, {}};
    return Fail(fmt::format(
        "Quorvane is already running for this home ({} is locked) and could not be asked to show its window: {}",
        homeLockPath.string(), asked.error()));
  }
  // This start writes the home, or cannot tell: a home it cannot lock, it can hardly
  // write either.
  auto unreachable = [&](std::string why) {
    if (!home) why += fmt::format("; two launchers may share this home: {}", home.error());
    return InstanceClaim{false, std::make_unique<HomeInstance>(home ? std::move(*home) : Fd()), std::move(why)};
  };
  if (!dir) return unreachable(dir.error().Text());
  const fs::path lockPath = *dir / "instance.lock";
  const fs::path socketPath = *dir / "instance.sock";
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.ok()) return unreachable(SystemError("open " + lockPath.string(), errno).Text());
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    Fd none;
    auto instance = listen(home ? *home : none, std::move(lock), socketPath, std::move(onShowRequest));
    if (!instance) return unreachable(instance.error().Text());
    return InstanceClaim{false, std::move(*instance), {}};
  }
  if (errno != EWOULDBLOCK) return unreachable(SystemError("lock " + lockPath.string(), errno).Text());
  // The meeting point is held by a launcher of another home of this user.
  if (home) return unreachable(lockPath.string() + " is held by a launcher of another home");
  if (Status asked = askToShow(socketPath); !asked) return unreachable(asked.error().Text());
  return InstanceClaim{true, nullptr, {}};
}

}  // namespace quorvane::platform
