#include "platform/child_process.h"

namespace quorvane::platform {

// Windows cannot copy a running process; the crash-recovery tests that need it run
// on Linux only.
Expected<ForkedChild> ForkedChild::Start(const std::function<int()>&) {
  return Fail("running a function in a copy of the process is not available on Windows");
}

ForkedChild::ForkedChild(ForkedChild&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ForkedChild::~ForkedChild() = default;

void ForkedChild::Kill() {}

int ForkedChild::Wait() { return -1; }

}  // namespace quorvane::platform
