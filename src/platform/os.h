#pragma once
// Which OS this build runs on, for the few answers that name it (the page's
// "Platform" operation, the assistant's gateway) and for choosing the host's path
// style. Never a reason for #if in the core.

#include <string_view>

namespace quorvane::platform {

// "linux" or "windows": the names the page and the gateway know platforms by.
std::string_view OSName();

}  // namespace quorvane::platform
