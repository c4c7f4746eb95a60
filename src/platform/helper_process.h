#pragma once
// Running one of the launcher's own helper programs on untrusted input and reading
// its answer: the helper gets no input, its output is read up to a bound, and it is
// killed when it runs too long. Started without a shell and without copying the
// launcher (safe while other threads run).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace quorvane::platform {

struct HelperResult {
  std::string output;      // what it wrote to its standard output, at most the bound
  bool outputCut = false;  // it wrote more than the bound and was killed for it
  bool timedOut = false;   // it ran past the wall-clock limit and was killed
  int exitCode = -1;       // its exit status when it exited by itself, else -1
  int signal = 0;          // the signal that ended it, 0 when it exited
};

// Runs argv[0] (an absolute path) with exactly these arguments, standard input and
// error on /dev/null, and collects its standard output. Kills it (SIGKILL) when it
// is still running after `wallClock` or writes more than `maxOutput` bytes, and
// always reaps it before returning. Fails only when it cannot be started.
Expected<HelperResult> RunHelper(const std::vector<std::string>& argv, std::chrono::milliseconds wallClock,
                                 size_t maxOutput);

// The folder of the running program, where its helper programs are installed.
Expected<std::filesystem::path> ProgramDir();

// The PDF text helper installed beside the program; nullopt where the system has
// no PDF text backend (Windows) or the program's folder is unknown.
std::optional<std::filesystem::path> PdfTextHelper();

}  // namespace quorvane::platform
