// The Windows twin of common/clib_posix.cpp: the C runtime's _s forms.

#include <cstdlib>
#include <cstring>

#include "common/clib.h"

namespace quorvane {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

std::string ErrnoText(int errnum) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, errnum) != 0) return "error " + std::to_string(errnum);
  return buf;
}

// An empty value is how the C runtime removes a variable.
void UnsetEnv(const char* name) { ::_putenv_s(name, ""); }

}  // namespace quorvane
