#pragma once
// Test support: helper servers (Xvfb, dbus-daemon) started for a test suite, and
// environment variables set for the length of a test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/scoped_env.h"

namespace quorvane::platform::testing {

// The full path of `program` along PATH, empty when it is not there.
inline std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = std::min(dirs.find(':', start), dirs.size());
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Environment variables set for the length of a test.
using ::quorvane::ScopedEnv;

// A server that reports where it listens on file descriptor 3 and dies with the
// test process.
class TestDaemon {
 public:
  // Starts argv (argv[0] looked up along PATH) and reads the first line it writes
  // to descriptor 3. On failure `Ok()` is false and `Why()` says what went wrong.
  explicit TestDaemon(const std::vector<std::string>& argv) {
    std::string program = FindOnPath(argv[0]);
    if (program.empty()) {
      why_ = argv[0] + " is not installed";
      return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      why_ = "pipe failed";
      return;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server must not outlive a test run that is killed.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::dup2(fds[1], 3);
      ::execv(program.c_str(), args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      why_ = "cannot start " + argv[0];
      return;
    }
    pollfd pfd{fds[0], POLLIN, 0};
    char c;
    while (::poll(&pfd, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line_ += c;
    ::close(fds[0]);
    if (line_.empty()) why_ = argv[0] + " did not say where it listens";
  }

  ~TestDaemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  TestDaemon(const TestDaemon&) = delete;
  TestDaemon& operator=(const TestDaemon&) = delete;

  bool Ok() const { return why_.empty(); }
  const std::string& Why() const { return why_; }
  // What the server wrote first: a display number, a bus address.
  const std::string& Line() const { return line_; }

 private:
  pid_t pid_ = -1;
  std::string line_;
  std::string why_;
};

}  // namespace quorvane::platform::testing
