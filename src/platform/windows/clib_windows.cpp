// The Windows twin of common/clib_posix.cpp: the C runtime's _s forms.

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

}  // namespace quorvane
