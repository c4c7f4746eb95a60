#include "platform/desktop.h"

#include <chrono>

#include "common/settings.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace quorvane::platform {

Status OpenWithDefaultHandler(std::string_view url) {
  auto target = OpenTargetFromURL(url);
  if (!target) return std::unexpected(target.error());
  if (const std::string& cmd = settings::OpenCommand(); !cmd.empty()) {
    // The program gets this long to report a failure before it is left running.
    constexpr std::chrono::milliseconds kCommandWait{3000};
    return StartProcess({cmd, std::string(url)}, kCommandWait);
  }
  return OpenWithDesktop(*target);
}

}  // namespace quorvane::platform
