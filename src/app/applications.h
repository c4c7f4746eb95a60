#pragma once
// Installed applications as the page offers them: beside the fixed quick actions,
// one entry per application the desktop lists and per desktop action, each with
// its launch count and its icon from the icon theme. The page matches and ranks
// them as quick actions; it launches one by its id and records the launch under
// ApplicationLaunchKey, so the entry's file, when the search finds it, shows the
// same count.

#include <map>
#include <string>
#include <vector>

#include "app/launch_stats.h"
#include "common/json.h"
#include "iconcache/iconcache.h"
#include "platform/desktop_apps.h"

namespace quorvane::app {

// The path of the entry's file; for an action, followed by "#" and the action's key.
std::string ApplicationLaunchKey(const platform::DesktopApp& app);

// The page's list, in the list's order: per entry {"id", "action", "name",
// "appName", "genericName", "comment", "keywords", "executable", "path",
// "launchKey", "launchCount", "iconData"}. The icon is the entry's own from
// `icons` ("" without it, or when the theme has none); an action's is "", as it
// shows the icon of its application, listed before it.
OrderedJson ApplicationsToJson(const std::vector<platform::DesktopApp>& apps,
                               const std::map<std::string, LaunchStat>& stats, iconcache::IconCache* icons);

}  // namespace quorvane::app
