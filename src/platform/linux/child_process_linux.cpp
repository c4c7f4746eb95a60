/*
 * Runs a function in a forked process and owns that child: destroying the handle kills and reaps
 * it, unless Wait already has.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/child_process.h"

namespace quorvane::platform {

Expected<ForkedChild> ForkedChild::Start(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(SystemError("fork", errno));
  if (pid == 0) ::_exit(body());
  return ForkedChild(pid);
}

ForkedChild::ForkedChild(ForkedChild&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ForkedChild::~ForkedChild() {
  if (pid_ > 0) {
    Kill();
    Wait();
  }
}

void ForkedChild::Kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

int ForkedChild::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the pid may be reused, so clearing it keeps Kill and the destructor off an
  // unrelated process.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quorvane::platform
