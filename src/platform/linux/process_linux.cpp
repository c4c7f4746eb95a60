/*
 * Starts a program apart from the launcher and reports how it fared within a bounded wait.
 * StartProcess has spawn launch the child, then polls waitpid until the child ends or the deadline
 * passes. An end inside the wait becomes a Status through exitStatus; a child still running is
 * handed to a detached thread that reaps it through waitBlocking. FileActions and SpawnAttr own
 * the posix_spawn settings for the length of one spawn.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
    // Ignored signals stay ignored across exec, so without this set a launcher that ignores
    // SIGPIPE would pass that on to the child.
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

// Spawns argv with standard input and output on /dev/null.
Expected<pid_t> spawn(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return Fail("start: no program given");
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    // exec takes C strings, so a NUL inside an argument would silently cut it short: "a\0b" would
    // arrive as "a".
    if (a.find('\0') != std::string::npos) return Fail("start " + argv[0] + ": argument holds a NUL byte");
    // These pointers borrow from argv, which must stay unchanged until posix_spawnp returns.
    cargv.push_back(const_cast<char*>(a.c_str()));
  }
  cargv.push_back(nullptr);

  FileActions fa;
  ::posix_spawn_file_actions_addopen(fa.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(fa.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Sockets and files of the launcher stay with the launcher.
  ::posix_spawn_file_actions_addclosefrom_np(fa.get(), STDERR_FILENO + 1);
  SpawnAttr attr;
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), fa.get(), attr.get(), cargv.data(), environ);
  // posix_spawnp returns the error number rather than setting errno. ENOENT gets an error value of
  // its own, so callers can tell a missing program from other failures.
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
  auto pid = spawn(argv);
  if (!pid) return std::unexpected(pid.error());
  auto deadline = std::chrono::steady_clock::now() + waitForExit;
  for (;;) {
    int status = 0;
    // Polled before the deadline is checked, so even a wait of zero looks at the child once.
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

}  // namespace quorvane::platform
