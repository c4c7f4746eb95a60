#pragma once
// Starting a Windows program from an argument vector. Windows passes one command
// line, which the program splits again; QuoteArgument writes each argument so that
// the usual splitting (CommandLineToArgvW, the C runtime) gives it back unchanged.
// Batch files are the exception: CreateProcessW hands them to cmd.exe, which reads
// its own metacharacters in the arguments, so arguments that cmd.exe could act on
// are refused for them instead of quoted, and the others are quoted as cmd.exe
// splits them (at spaces, commas, semicolons and equals signs).

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform::win {

// One argument, quoted only when it needs to be.
std::wstring QuoteArgument(std::wstring_view arg);

// True for a .bat or .cmd file, which cmd.exe runs, also when trailing dots and
// spaces (which the system drops) follow the extension.
bool IsBatchFile(const std::filesystem::path& program);

// The command line for `program` with `args`. Fails for a NUL in any argument, and
// for a batch file, for any argument holding % ! ^ & | < > ( ) " or a line break,
// and for a batch file whose path holds % or &.
Expected<std::wstring> CommandLine(const std::filesystem::path& program, const std::vector<std::string>& args);

// Finds `name` as the system would start it: as given when it holds a separator,
// else along the search path with ".exe" added when it has no extension. Fails with
// ErrProgramNotFound (process.h) when there is no such file.
Expected<std::filesystem::path> FindProgram(std::string_view name);

struct StdHandles {
  HANDLE input = nullptr, output = nullptr, error = nullptr;  // null: the NUL device
};

struct Started {
  Handle process;
  Handle thread;  // the first thread, to resume a process started suspended
  DWORD id = 0;
};

// Starts `program` (a full path) with `commandLine` and exactly these standard
// handles inherited, and nothing else; `flags` are added to the creation flags.
Expected<Started> Spawn(const std::filesystem::path& program, std::wstring commandLine, const StdHandles& handles,
                        DWORD flags);

}  // namespace quorvane::platform::win
