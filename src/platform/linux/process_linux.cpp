#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace quorvane::platform {
namespace {

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&fa_); }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

class SpawnAttr {
 public:
  SpawnAttr() {
    ::posix_spawnattr_init(&attr_);
    // The child starts with default signal handling and an empty mask whatever the
    // launcher has set, in a session of its own so that it outlives us.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Spawns argv with stdin from `stdinFd` (or /dev/null when -1) and stdout to /dev/null.
Expected<pid_t> spawn(const std::vector<std::string>& argv, int stdinFd) {
  if (argv.empty() || argv[0].empty()) return Fail("start: no program given");
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    if (a.find('\0') != std::string::npos) return Fail("start " + argv[0] + ": argument holds a NUL byte");
    cargv.push_back(const_cast<char*>(a.c_str()));
  }
  cargv.push_back(nullptr);

  FileActions fa;
  if (stdinFd >= 0) {
    ::posix_spawn_file_actions_adddup2(fa.get(), stdinFd, STDIN_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(fa.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_addopen(fa.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Sockets and files of the launcher stay with the launcher.
  ::posix_spawn_file_actions_addclosefrom_np(fa.get(), STDERR_FILENO + 1);
  SpawnAttr attr;
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), fa.get(), attr.get(), cargv.data(), environ);
  if (rc == ENOENT) return Fail("start " + argv[0], ErrProgramNotFound);
  if (rc != 0) return std::unexpected(SystemError("start " + argv[0], rc));
  return pid;
}

Status exitStatus(const std::string& program, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return Fail(fmt::format("{} exited with status {}", program, WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) return Fail(fmt::format("{} was killed by signal {}", program, WTERMSIG(status)));
  return Fail(program + " ended abnormally");
}

Expected<int> waitBlocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(SystemError("wait", errno));
  }
  return status;
}

}  // namespace

Status StartProcess(const std::vector<std::string>& argv, std::chrono::milliseconds waitForExit) {
  auto pid = spawn(argv, -1);
  if (!pid) return std::unexpected(pid.error());
  auto deadline = std::chrono::steady_clock::now() + waitForExit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(*pid, &status, WNOHANG);
    if (r == *pid) return exitStatus(argv[0], status);
    if (r < 0 && errno != EINTR) return std::unexpected(SystemError("wait " + argv[0], errno));
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Still running (a handler that stays in the foreground): let it run, reap it later.
  std::thread([p = *pid] { (void)waitBlocking(p); }).detach();
  return {};
}

Status RunWithInput(const std::vector<std::string>& argv, std::string_view input) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SystemError("pipe", errno));
  auto pid = spawn(argv, fds[0]);
  ::close(fds[0]);
  if (!pid) {
    ::close(fds[1]);
    return std::unexpected(pid.error());
  }
  // A child that exits early must not take the launcher down with SIGPIPE: block it
  // on this thread while writing and drop the one our write may have raised.
  sigset_t pipeSet, oldMask;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
  Status written;
  while (!input.empty()) {
    ssize_t n = ::write(fds[1], input.data(), input.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      written = std::unexpected(SystemError("write to " + argv[0], errno));
      if (errno == EPIPE) {
        timespec zero{};
        ::sigtimedwait(&pipeSet, nullptr, &zero);
      }
      break;
    }
    input.remove_prefix(static_cast<size_t>(n));
  }
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::close(fds[1]);
  auto status = waitBlocking(*pid);
  if (!status) return std::unexpected(status.error());
  if (!written) return written;
  return exitStatus(argv[0], *status);
}

}  // namespace quorvane::platform
