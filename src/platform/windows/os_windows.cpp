#include "platform/os.h"

namespace quorvane::platform {

std::string_view OSName() { return "windows"; }

}  // namespace quorvane::platform
