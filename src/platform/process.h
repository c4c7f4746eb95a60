#pragma once
// Starting other programs: always with an argument vector, never through a shell,
// so no character of an argument can change what runs.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quorvane::platform {

// The program to start was not found (Is() on the error of StartProcess).
inline const Error ErrProgramNotFound = Error::Sentinel("program not found");

// Starts argv[0] (looked up along PATH when it holds no separator) with exactly
// these arguments in a session of its own; it gets the environment, no standard
// input or output, and the launcher's error stream. Waits up to `waitForExit`: an
// exit with a non-zero status in that time is an error; a child still running
// afterwards is left to run (and reaped when it ends). A program that cannot be
// started fails with "start <program>: <reason>" (ErrProgramNotFound as the reason
// when it does not exist).
Status StartProcess(const std::vector<std::string>& argv, std::chrono::milliseconds waitForExit);

}  // namespace quorvane::platform
