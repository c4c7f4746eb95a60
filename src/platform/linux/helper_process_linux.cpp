/*
 * Runs another program directly, without a shell, under a time limit and an output limit, and
 * reports what it printed and how it ended. RunHelper spawns the child with a pipe as its standard
 * output and reads until the pipe ends, time runs out or the output grows too large; reap() then
 * collects the exit status. One deadline covers both phases, so a child that closes its output
 * early gets only the time left.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

#include "platform/helper_process.h"

extern char** environ;

namespace quorvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Clamped at both ends for poll(): a negative timeout would wait forever, and a value above
// INT_MAX would not fit its int.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

// Waits for the child's end until the deadline, then kills it; always reaps.
int reap(pid_t pid, Clock::time_point deadline, HelperResult& result) {
  int status = 0;
  for (;;) {
    // Asked before the clock is checked, so a child that has already ended is not marked as timed
    // out even when the deadline has passed.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return 0;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.timedOut = true;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

Expected<HelperResult> RunHelper(const std::vector<std::string>& argv, std::chrono::milliseconds wallClock,
                                 size_t maxOutput) {
  if (argv.empty() || argv[0].empty() || argv[0].front() != '/') return Fail("run helper: no absolute program path");
  std::vector<char*> cargv;
  for (const std::string& a : argv) {
    if (a.find('\0') != std::string::npos) return Fail("run " + argv[0] + ": argument holds a NUL byte");
    cargv.push_back(const_cast<char*>(a.c_str()));
  }
  cargv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SystemError("run " + argv[0] + ": pipe", errno));
  Fd readEnd(fds[0]);
  Fd writeEnd(fds[1]);

  // The child carries these out in the order added: the pipe must be on descriptor 1 before
  // everything from 3 up is closed.
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&fa, writeEnd.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals and the blocked mask survive exec, so the child would otherwise inherit this
  // process's choices.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGXCPU}) sigaddset(&defaults, sig);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, &attr, cargv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::unexpected(SystemError("run " + argv[0], rc));
  // While this copy of the write end is open, the read below would never see the end of the
  // output.
  writeEnd.reset();

  HelperResult result;
  const auto deadline = Clock::now() + wallClock;
  char buf[16384];
  for (;;) {
    pollfd pfd{readEnd.get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // out of time: reap() kills it
    ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The output never exceeds maxOutput, so this cannot wrap. With a limit of 10 and 8 bytes
    // held, a read of 5 adds 2 and sets outputCut; output of exactly 10 is not cut.
    size_t room = maxOutput - result.output.size();
    result.output.append(buf, std::min(room, static_cast<size_t>(n)));
    if (static_cast<size_t>(n) > room) {
      result.outputCut = true;
      ::kill(pid, SIGKILL);
      break;
    }
  }
  readEnd.reset();
  int status = reap(pid, deadline, result);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // After a kill for too much output, reap() may still pass the deadline; the cut is then the
  // reason reported.
  if (result.outputCut) result.timedOut = false;
  return result;
}

Expected<std::filesystem::path> ProgramDir() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail("find the program's folder: " + ec.message());
  return self.parent_path();
}

// Only builds the path; it does not check that the program is there.
std::optional<std::filesystem::path> PdfTextHelper() {
  auto dir = ProgramDir();
  if (!dir) return std::nullopt;
  return *dir / "quorvane-pdf-text";
}

}  // namespace quorvane::platform
