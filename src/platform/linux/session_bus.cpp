/*
 * Makes single method calls on the session bus. CallSessionService takes over the parameters,
 * opens a connection through OpenSessionBus, blocks for the reply and closes the connection on
 * return. Failures from GLib become text through TakeErrorMessage, which also frees the error.
 */
#include "platform/linux/session_bus.h"

#include <memory>

namespace quorvane::platform {

std::string TakeErrorMessage(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

Expected<SessionBus> OpenSessionBus() {
  GError* error = nullptr;
  std::unique_ptr<char, decltype(&g_free)> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error),
                                                   &g_free);
  if (!address) return Fail("no session bus: " + TakeErrorMessage(error));
  // Built from the address rather than with g_bus_get_sync, which returns a connection shared
  // across the process; closing that one in SessionBusClose would cut off its other users.
  SessionBus bus(
      g_dbus_connection_new_for_address_sync(address.get(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &error));
  if (!bus) return Fail("connect to the session bus: " + TakeErrorMessage(error));
  return bus;
}

Status CallSessionService(const ServiceCall& call, std::string_view failurePrefix) {
  // Consumed on every path, also when no call is made.
  g_variant_ref_sink(call.parameters);
  std::unique_ptr<GVariant, decltype(&g_variant_unref)> parameters(call.parameters, &g_variant_unref);
  auto bus = OpenSessionBus();
  if (!bus) return Fail(bus.error());
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus->get(), call.service, call.object, call.interface, call.method, parameters.get(),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, call.timeoutMs, nullptr, &error);
  if (reply == nullptr) {
    // GLib puts "GDBus.Error:" and the error name in front of a remote message; local failures
    // such as a timeout carry no such prefix.
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return Fail(std::string(failurePrefix) + TakeErrorMessage(error));
  }
  g_variant_unref(reply);
  return {};
}

}  // namespace quorvane::platform
