#include <windows.h>

#include "platform/resource_limits.h"

namespace quorvane::platform {

// The process puts itself into a job whose limits it cannot lift again: past the
// processor time the system ends every process of the job, past the committed
// memory its allocations fail. No crash dialog or report is made for it either.
bool LimitThisProcess(const ResourceLimits& limits) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_PROCESS_TIME | JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  // In units of 100 ns.
  info.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart = static_cast<LONGLONG>(limits.cpuSeconds) * 10'000'000LL;
  info.ProcessMemoryLimit = static_cast<SIZE_T>(limits.memoryBytes);
  bool ok = SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info) &&
            AssignProcessToJobObject(job, GetCurrentProcess());
  // The job lives on as long as the process is in it; the handle is not needed.
  CloseHandle(job);
  return ok;
}

}  // namespace quorvane::platform
