/*
 * Starts a program from an argument vector and, if asked, watches it briefly to catch an early
 * failure. The name is resolved first, then the command line is built for the resolved path, and
 * both go to the spawn call.
 */
#include <fmt/format.h>

#include "platform/process.h"
#include "platform/windows/spawn_windows.h"

namespace quorvane::platform {

// A new process group keeps the launcher's Ctrl+C and Ctrl+Break from reaching the
// program, as a session of its own does elsewhere.
Status StartProcess(const std::vector<std::string>& argv, std::chrono::milliseconds waitForExit) {
  if (argv.empty() || argv[0].empty()) return Fail("start: no program given");
  const std::string what = "start " + argv[0];
  auto program = win::FindProgram(argv[0]);
  if (!program) return Fail(what, program.error());
  auto line = win::CommandLine(*program, std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (!line) return Fail(what, line.error());
  auto started =
      win::Spawn(*program, std::move(*line), {.error = GetStdHandle(STD_ERROR_HANDLE)}, CREATE_NEW_PROCESS_GROUP);
  if (!started) return Fail(what, started.error());
  // With a zero or negative wait, a successful start is all that is reported.
  if (waitForExit <= std::chrono::milliseconds(0)) return {};
  // INFINITE is 0xFFFFFFFF, so longer waits are capped one below it: 5,000,000,000 ms becomes
  // 4,294,967,294.
  DWORD ms = waitForExit.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(waitForExit.count());
  // A program still running when the time is up counts as started.
  if (WaitForSingleObject(started->process.Get(), ms) != WAIT_OBJECT_0) return {};
  DWORD code = 0;
  if (!GetExitCodeProcess(started->process.Get(), &code)) return std::unexpected(win::LastError("wait " + argv[0]));
  if (code != 0) return Fail(fmt::format("{} exited with status {}", argv[0], code));
  return {};
}

}  // namespace quorvane::platform
