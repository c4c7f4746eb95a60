#pragma once
// Test support: a shell program that records the argument vector it was started
// with, each argument followed by NUL, so that a test sees exactly the bytes that
// arrived.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/eventually.h"
#include "platform/fs.h"

namespace quorvane::platform::testing {

// Writes the executable `program`, which replaces `record` atomically on every run;
// `withProgramName` records argv[0] first.
inline void WriteArgvRecorder(const std::filesystem::path& program, const std::filesystem::path& record,
                              bool withProgramName) {
  const std::string out = record.string();
  std::ofstream(program) << "#!/bin/sh\nfor a in " << (withProgramName ? "\"$0\" " : "")
                         << "\"$@\"; do printf '%s\\0' \"$a\"; done > '" << out << ".tmp' && /bin/mv '" << out
                         << ".tmp' '" << out << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms(0755));
}

// The arguments in `record`, once a recorder has written it (empty when none did).
inline std::vector<std::string> WaitForRecordedArgv(const std::filesystem::path& record) {
  Eventually([&] { return std::filesystem::exists(record); });
  const std::string data = ReadFile(record).value_or("");
  std::vector<std::string> out;
  for (size_t start = 0; start < data.size();) {
    const size_t end = data.find('\0', start);
    if (end == std::string::npos) break;
    out.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace quorvane::platform::testing
