#include <sys/resource.h>

#include "platform/resource_limits.h"

namespace quorvane::platform {
namespace {

bool limit(int resource, rlim_t soft, rlim_t hard) {
  rlimit r{soft, hard};
  return ::setrlimit(resource, &r) == 0;
}

}  // namespace

bool LimitThisProcess(const ResourceLimits& limits) {
  // The soft CPU limit sends SIGXCPU, which ends the process; the hard one a
  // second later is SIGKILL, for a process that catches SIGXCPU.
  return limit(RLIMIT_CPU, limits.cpuSeconds, limits.cpuSeconds + 1) &&
         limit(RLIMIT_AS, limits.memoryBytes, limits.memoryBytes) && limit(RLIMIT_CORE, 0, 0);
}

}  // namespace quorvane::platform
