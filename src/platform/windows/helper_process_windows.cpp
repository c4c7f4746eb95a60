#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/helper_process.h"
#include "platform/windows/spawn_windows.h"

namespace quorvane::platform {

// The helper runs in a job object of its own: ending the job ends the helper and
// everything it started, and closing the job (also when the launcher dies) does too.
Expected<HelperResult> RunHelper(const std::vector<std::string>& argv, std::chrono::milliseconds wallClock,
                                 size_t maxOutput) {
  if (argv.empty() || !win::PathFromText(argv[0]).is_absolute()) return Fail("run helper: no absolute program path");
  const std::string what = "run " + argv[0];
  std::filesystem::path program = win::PathFromText(argv[0]);
  auto line = win::CommandLine(program, std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (!line) return Fail(what, line.error());

  win::Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.Valid()) return std::unexpected(win::LastError(what + ": job object"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return std::unexpected(win::LastError(what + ": job object"));
  }

  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return std::unexpected(win::LastError(what + ": pipe"));
  win::Handle reader(readEnd), writer(writeEnd);
  // Started suspended so that it cannot run a single instruction outside the job.
  auto started = win::Spawn(program, std::move(*line), {.output = writer.Get()}, CREATE_SUSPENDED | CREATE_NO_WINDOW);
  writer.Reset();
  if (!started) return Fail(what, started.error());
  if (!AssignProcessToJobObject(job.Get(), started->process.Get())) {
    Error err = win::LastError(what + ": job object");
    TerminateProcess(started->process.Get(), 1);
    return std::unexpected(err);
  }
  ResumeThread(started->thread.Get());
  started->thread.Reset();

  HelperResult result;
  std::atomic<bool> timedOut = false;
  HANDLE process = started->process.Get();
  HANDLE jobHandle = job.Get();
  {
    // Ends the job at the time limit or when the helper exits; the read below then
    // sees the pipe close.
    std::jthread watchdog([&, process, jobHandle](std::stop_token) {
      auto ms = std::clamp<long long>(wallClock.count(), 0, INFINITE - 1);
      if (WaitForSingleObject(process, static_cast<DWORD>(ms)) == WAIT_TIMEOUT) timedOut = true;
      // Also after a normal exit: a process the helper left behind could hold the
      // pipe open and keep the read below waiting.
      TerminateJobObject(jobHandle, 1);
    });
    char buf[16384];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(reader.Get(), buf, sizeof buf, &n, nullptr) || n == 0) break;
      size_t room = maxOutput - result.output.size();
      result.output.append(buf, std::min<size_t>(n, room));
      if (n > room) {
        result.outputCut = true;
        TerminateJobObject(jobHandle, 1);
        break;
      }
    }
    WaitForSingleObject(process, INFINITE);
  }
  result.timedOut = timedOut;
  DWORD code = 0;
  if (!result.timedOut && !result.outputCut && GetExitCodeProcess(process, &code)) {
    result.exitCode = static_cast<int>(code);
  }
  return result;
}

Expected<std::filesystem::path> ProgramDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::unexpected(win::LastError("find the program's folder"));
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf).parent_path();
    }
    buf.resize(buf.size() * 2);
  }
}

// No PDF text backend is built for Windows yet.
std::optional<std::filesystem::path> PdfTextHelper() { return std::nullopt; }

}  // namespace quorvane::platform
