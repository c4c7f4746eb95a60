#include "notify/first_launch.h"

#include <system_error>

#include "common/log.h"
#include "platform/fs.h"

namespace quorvane::notify {
namespace fs = std::filesystem;

bool IsFirstLaunch() {
  auto dir = platform::ConfigDir();
  if (!dir) {
    log::Printf("Error getting config dir: {}", dir.error());
    return false;
  }
  std::error_code ec;
  // With an error_code, status does not throw. Only a clear "not found" counts as a first launch,
  // so an unreadable marker cannot bring the notification back at each start.
  return fs::status(*dir / kMarkerFile, ec).type() == fs::file_type::not_found;
}

Status MarkAsLaunched() {
  auto dir = platform::ConfigDir();
  if (!dir) return Fail(dir.error());
  return platform::WriteFileAtomic(*dir / kMarkerFile, "launched", 0600);
}

Expected<fs::path> GetIconPath() {
  auto dir = platform::ConfigDir();
  if (!dir) return Fail(dir.error());
  fs::path icon = *dir / kIconFile;
  std::error_code ec;
  if (fs::exists(icon, ec)) return icon;
  if (auto st = platform::WriteFileAtomic(icon, IconPNG(), 0600); !st) return Fail(st.error());
  return icon;
}

void ShowFirstLaunchToast(const Pusher& push) {
  if (!IsFirstLaunch()) return;
  log::Printf("First launch detected - showing toast notification");
  platform::Notification toast{
      .appName = "Quorvane",
      .title = "Quorvane is ready!",
      .body = "Press Ctrl + Space anytime to search",
      .iconFile = {},
      .longDuration = true,
  };
  if (auto icon = GetIconPath(); icon) {
    toast.iconFile = *icon;
  } else {
    log::Printf("Warning: Could not extract icon: {}", icon.error());
  }
  if (auto st = push(toast); !st) {
    log::Printf("Warning: Failed to show toast notification: {}", st.error());
  } else {
    log::Printf("✓ Toast notification shown");
  }
  // A first launch is one whether or not the desktop could show the greeting: a
  // desktop without a notification service would otherwise be greeted, and the log
  // say "First launch detected", at every start.
  if (auto st = MarkAsLaunched(); !st) log::Printf("Warning: Failed to mark as launched: {}", st.error());
}

}  // namespace quorvane::notify
