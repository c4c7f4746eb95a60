#include "platform/heap_tuning.h"

namespace quorvane::platform {

// The Windows heap has no switch for large pages that a process can turn on for
// itself without the "lock pages in memory" privilege, so the heap stays as it is.
void UseHugePagesForHeap(char** /*argv*/) {}

}  // namespace quorvane::platform
