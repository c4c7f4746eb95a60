#include <cstdlib>
#include <cstring>

#include "common/clib.h"

namespace quorvane {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  return strerror_r(errnum, buf, sizeof buf);
}

void UnsetEnv(const char* name) { ::unsetenv(name); }

}  // namespace quorvane
