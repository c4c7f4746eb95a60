#pragma once
// Calls to desktop services on the user's session bus (notifications, the file
// manager). Each call opens a connection of its own and closes it afterwards, so
// callers on any thread never share or leak bus state.

#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

// The message of a GLib error, freeing it; "unknown error" when there is none.
std::string TakeErrorMessage(GError* error);

// A private connection to the session bus, closed when dropped. Signals it
// subscribes to are delivered in the thread-default main context of the thread that
// opened it.
struct SessionBusClose {
  void operator()(GDBusConnection* bus) const {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
};
using SessionBus = std::unique_ptr<GDBusConnection, SessionBusClose>;

// Failures: "no session bus: <why>", "connect to the session bus: <why>".
Expected<SessionBus> OpenSessionBus();

struct ServiceCall {
  const char* service;    // bus name, e.g. "org.freedesktop.Notifications"
  const char* object;     // object path
  const char* interface;  // interface name
  const char* method;
  GVariant* parameters;  // floating; consumed by the call
  int timeoutMs;
};

// Makes the call and drops its reply. Failures: "no session bus: <why>",
// "connect to the session bus: <why>", or `failurePrefix` followed by the service's
// own error message (without the D-Bus error name).
Status CallSessionService(const ServiceCall& call, std::string_view failurePrefix);

}  // namespace quorvane::platform
