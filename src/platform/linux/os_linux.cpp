#include "platform/os.h"

namespace quorvane::platform {

std::string_view OSName() { return "linux"; }

}  // namespace quorvane::platform
