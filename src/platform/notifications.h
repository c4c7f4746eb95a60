#pragma once
// Desktop notifications (the bubbles the desktop shows in a corner of the screen).

#include <filesystem>
#include <string>

#include "common/error.h"

namespace quorvane::platform {

struct Notification {
  std::string appName;             // the program the notification is from
  std::string title;               // one line
  std::string body;                // the message below the title
  std::filesystem::path iconFile;  // an image file shown with it; empty for none
  bool longDuration = false;       // stays about 25 seconds instead of the desktop's default
};

// Shows `notification` once. Fails when the desktop's notification service cannot be
// reached or refuses it; a success means the service accepted it for showing.
Status ShowNotification(const Notification& notification);

}  // namespace quorvane::platform
