#include "platform/os.h"

namespace quorvane::platform {

std::string_view OSName() { return "windows"; }

// Every interactive Windows session has a desktop; the backends find out
// themselves when theirs is missing (a service session).
Status DesktopSession() { return {}; }

}  // namespace quorvane::platform
