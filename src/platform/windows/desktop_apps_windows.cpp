// Windows keeps no list of desktop entries; its programs are the fixed quick-action
// catalogue of the page, found through their usual install paths.

#include "platform/desktop_apps.h"

namespace quorvane::platform {

Expected<std::unique_ptr<DesktopApps>> OpenDesktopApps(std::function<void()>) {
  return Fail("installed applications are not listed on this system");
}

}  // namespace quorvane::platform
