// Notifications through the desktop's org.freedesktop.Notifications service on the
// session bus. Each call uses a connection of its own: notifications are rare, and a
// private connection leaves GIO's shared session connection (and its main context)
// to whoever else uses it.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/notifications.h"

namespace quorvane::platform {
namespace {

constexpr int kCallTimeoutMs = 5000;
constexpr gint32 kLongExpireMs = 25000;
constexpr gint32 kServerDefaultExpire = -1;

std::string takeMessage(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

struct ConnectionClose {
  void operator()(GDBusConnection* bus) const {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
};

}  // namespace

Status ShowNotification(const Notification& notification) {
  GError* error = nullptr;
  std::unique_ptr<char, decltype(&g_free)> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error),
                                                   &g_free);
  if (!address) return Fail("no session bus: " + takeMessage(error));
  std::unique_ptr<GDBusConnection, ConnectionClose> bus(
      g_dbus_connection_new_for_address_sync(address.get(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &error));
  if (!bus) return Fail("connect to the session bus: " + takeMessage(error));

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
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return Fail("notification service: " + takeMessage(error));
  }
  g_variant_unref(reply);
  return {};
}

}  // namespace quorvane::platform
