// Notifications through the desktop's org.freedesktop.Notifications service on the
// session bus. Each call uses a connection of its own: notifications are rare, and a
// private connection leaves GIO's shared session connection (and its main context)
// to whoever else uses it.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/linux/session_bus.h"
#include "platform/notifications.h"

namespace quorvane::platform {
namespace {

constexpr int kCallTimeoutMs = 5000;
constexpr gint32 kLongExpireMs = 25000;
constexpr gint32 kServerDefaultExpire = -1;

}  // namespace

Status ShowNotification(const Notification& notification) {
  std::string icon;
  if (!notification.iconFile.empty()) {
    std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(notification.iconFile.c_str(), nullptr, nullptr),
                                                 &g_free);
    if (uri) icon = uri.get();
  }
  const gchar* const noActions[] = {nullptr};
  GVariant* parameters = g_variant_new("(susss^as@a{sv}i)", notification.appName.c_str(), guint32{0}, icon.c_str(),
                                       notification.title.c_str(), notification.body.c_str(), noActions,
                                       g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                       notification.longDuration ? kLongExpireMs : kServerDefaultExpire);
  return CallSessionService({"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "Notify", parameters, kCallTimeoutMs},
                            "notification service: ");
}

}  // namespace quorvane::platform
