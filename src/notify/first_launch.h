#pragma once
// The notification shown the first time the launcher starts for a user, telling
// that it is ready and how to call it up. A marker file in the configuration folder
// records that it was shown, so it is shown once.

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/error.h"
#include "platform/notifications.h"

namespace quorvane::notify {

// Files in the configuration folder.
inline constexpr std::string_view kMarkerFile = ".first-launch";  // holds "launched"
inline constexpr std::string_view kIconFile = "icon.ico";         // the program's icon (PNG data)

// True when the marker is missing from the configuration folder. False when it
// exists, when its status cannot be read, and when there is no configuration folder
// (that failure is logged).
bool IsFirstLaunch();

// Writes the marker.
Status MarkAsLaunched();

// The program's icon as a file in the configuration folder; written from the
// built-in image when missing, an existing file is kept as it is.
Expected<std::filesystem::path> GetIconPath();

// The built-in icon: a 256 × 256 PNG.
std::string_view IconPNG();

// Shows the notification on a first launch; the marker is written only after the
// desktop accepted it, so a start where it could not be shown tries again next time.
// Blocks while the notification service is asked; the application runs this on a
// task of its own at the end of start-up. `push` shows it (tests substitute theirs).
using Pusher = std::function<Status(const platform::Notification&)>;
void ShowFirstLaunchToast(const Pusher& push = platform::ShowNotification);

}  // namespace quorvane::notify
