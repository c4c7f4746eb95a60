#pragma once
// A forked copy of the current process running one function; crash-recovery tests
// kill it at arbitrary moments. Fork only while this process runs a single thread.

#include <functional>

#include "common/error.h"

namespace quorvane::platform {

class ForkedChild {
 public:
  // Runs `body` in a child process, which exits with its return value.
  static Expected<ForkedChild> Start(const std::function<int()>& body);

  ForkedChild(ForkedChild&& other) noexcept;
  ForkedChild& operator=(ForkedChild&&) = delete;
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;
  ~ForkedChild();  // kills and reaps a child still running

  // Ends the child at once (SIGKILL), as a crash or power cut would.
  void Kill();
  // Waits for the end; the exit code, or -1 when the child was killed.
  int Wait();

 private:
  explicit ForkedChild(int pid) : pid_(pid) {}
  int pid_ = -1;
};

}  // namespace quorvane::platform
