/*
 * Turns the desktop's application entries into the JSON array the page reads.
 * ApplicationLaunchKey's string serves twice for each entry, to find its launch count and as the
 * "launchKey" sent along, so a launch recorded under that key is counted on the same entry next
 * time.
 */
#include "app/applications.h"

namespace quorvane::app {

std::string ApplicationLaunchKey(const platform::DesktopApp& app) {
  return app.Action.empty() ? app.File : app.File + "#" + app.Action;
}

OrderedJson ApplicationsToJson(const std::vector<platform::DesktopApp>& apps,
                               const std::map<std::string, LaunchStat>& stats, iconcache::IconCache* icons) {
  // An explicit array, so that no applications gives [] and not null.
  OrderedJson out = OrderedJson::array();
  for (const platform::DesktopApp& app : apps) {
    const std::string key = ApplicationLaunchKey(app);
    // An entry that was never launched has no record; it is reported with the count 0.
    auto stat = stats.find(key);
    out.push_back(OrderedJson{
        {"id", app.ID},
        {"action", app.Action},
        {"name", app.Name},
        {"appName", app.AppName},
        {"genericName", app.GenericName},
        {"comment", app.Comment},
        {"keywords", app.Keywords},
        {"executable", app.Executable},
        {"path", app.File},
        {"launchKey", key},
        {"launchCount", stat == stats.end() ? 0 : stat->second.Count},
        // An action shows its application's icon, which the page has already.
        {"iconData", icons != nullptr && app.Action.empty() && !app.File.empty() ? icons->GetIconData(app.File, false)
                                                                                 : std::string()},
    });
  }
  return out;
}

}  // namespace quorvane::app
