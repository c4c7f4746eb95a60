#pragma once
// Portable tests that meet a gap in Wine (a table it lacks, an API it answers
// differently) skip that part under Wine with the reason; elsewhere the check is
// always false and the macro does nothing.
//   QV_SKIP_UNDER_WINE("Wine's case table lacks U+0130");

#ifdef _WIN32
#include "platform/windows/testing/wine.h"
#else
namespace quorvane::platform::testing {
inline bool RunningUnderWine() { return false; }
}  // namespace quorvane::platform::testing
#define QV_SKIP_UNDER_WINE(reason) \
  do {                             \
  } while (false)
#endif
