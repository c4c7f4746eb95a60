#pragma once
// Test support: an absolute path of this machine from one written the POSIX way, for
// tests whose paths need only be whole paths (launch statistics, index records):
// "/docs/a.txt" as it is on POSIX systems, "C:\docs\a.txt" on Windows, where a path
// without a drive is not absolute.

#include <string>
#include <string_view>

namespace quorvane::app::testing {

inline std::string HostPath(std::string_view posixPath) {
#ifdef _WIN32
  std::string out = "C:";
  for (char c : posixPath) out += c == '/' ? '\\' : c;
  return out;
#else
  return std::string(posixPath);
#endif
}

}  // namespace quorvane::app::testing
