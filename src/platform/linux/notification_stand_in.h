#pragma once
// Test support: a private session bus and stand-ins for desktop services on it (the
// notification service among them), played by the test process itself.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/test_daemon.h"

namespace quorvane::platform::testing {

// A message bus of its own (dbus-daemon) listening in `dir`. It has no service files,
// so nothing is started on demand.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "bus.conf")
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)"
        << dir.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    daemon_ = std::make_unique<TestDaemon>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork", "--print-address=3"});
  }

  bool Ok() const { return daemon_->Ok(); }
  const std::string& Why() const { return daemon_->Why(); }
  const std::string& Address() const { return daemon_->Line(); }

 private:
  std::unique_ptr<TestDaemon> daemon_;
};

// One Notify call as the service received it.
struct Received {
  std::string appName;
  guint32 replacesId = 0;
  std::string appIcon, summary, body;
  size_t actions = 0;
  gint32 expireTimeout = 0;
};

inline constexpr const char* kNotificationsInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// A service on a private bus, played by this process on its own thread and main
// loop: it owns `name`, exports one interface at `object` and hands every method
// call to `onCall`, which must answer the invocation.
class ServiceStandIn {
 public:
  using CallHandler = std::function<void(const gchar* method, GVariant* parameters, GDBusMethodInvocation*)>;

  // Owns the name on the bus at `address` before returning (Ok() says whether it could).
  ServiceStandIn(const std::string& address, std::string name, std::string object, const char* interfaceXml,
                 CallHandler onCall)
      : name_(std::move(name)), object_(std::move(object)), onCall_(std::move(onCall)) {
    std::promise<bool> ready;
    auto owned = ready.get_future();
    thread_ = std::thread([this, address, interfaceXml, &ready] { run(address, interfaceXml, ready); });
    ok_ = owned.get();
  }
  ~ServiceStandIn() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  ServiceStandIn(const ServiceStandIn&) = delete;
  ServiceStandIn& operator=(const ServiceStandIn&) = delete;

  bool Ok() const { return ok_; }

 private:
  void run(const std::string& address, const char* interfaceXml, std::promise<bool>& ready) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interfaceXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&ServiceStandIn::dispatch, nullptr, nullptr, {}};
    bool ok = bus != nullptr && node != nullptr &&
              g_dbus_connection_register_object(bus, object_.c_str(), node->interfaces[0], &vtable, this, nullptr,
                                                nullptr) != 0;
    if (ok) {
      // 4 = do not queue; the answer 1 means this connection is the primary owner.
      GVariant* reply =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 result = 0;
      if (reply != nullptr) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
      }
      ok = result == 1;
    }
    loop_ = g_main_loop_new(context, FALSE);
    ready.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<ServiceStandIn*>(self)->onCall_(method, parameters, invocation);
  }

  const std::string name_, object_;
  const CallHandler onCall_;
  bool ok_ = false;
  GMainLoop* loop_ = nullptr;  // set before `ready` is fulfilled
  std::thread thread_;
};

// The desktop's notification service: it records every Notify call and answers
// with an id, or with an error.
class StandInService {
 public:
  explicit StandInService(const std::string& address, bool refuse = false)
      : refuse_(refuse),
        service_(address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsInterface,
                 [this](const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation) {
                   onNotify(parameters, invocation);
                 }) {}

  bool Ok() const { return service_.Ok(); }
  std::vector<Received> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void onNotify(GVariant* parameters, GDBusMethodInvocation* invocation) {
    Received r;
    const gchar *app, *icon, *summary, *body;
    GVariant *actions, *hints;
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &r.replacesId, &icon, &summary, &body, &actions, &hints,
                  &r.expireTimeout);
    r.appName = app;
    r.appIcon = icon;
    r.summary = summary;
    r.body = body;
    r.actions = g_variant_n_children(actions);
    g_variant_unref(actions);
    g_variant_unref(hints);
    {
      std::lock_guard lock(mu_);
      calls_.push_back(r);
    }
    if (refuse_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                                 "notifications are turned off");
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 42u));
    }
  }

  const bool refuse_;
  std::mutex mu_;
  std::vector<Received> calls_;  // guarded by mu_
  ServiceStandIn service_;       // last: its calls stop before the fields above go
};

// A test suite sharing one private session bus, whose address is the session bus of
// each test; the tests are skipped, with the reason, where no bus can be started.
class SessionBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("qv-bus-" + std::to_string(::getpid()));
    bus_ = std::make_unique<PrivateSessionBus>(dir_);
  }
  static void TearDownTestSuite() {
    bus_.reset();
    std::filesystem::remove_all(dir_);
  }
  void SetUp() override {
    if (!bus_->Ok()) GTEST_SKIP() << bus_->Why();
    busEnv_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_->Address());
  }

  static inline std::filesystem::path dir_;
  static inline std::unique_ptr<PrivateSessionBus> bus_;
  std::unique_ptr<ScopedEnv> busEnv_;
};

}  // namespace quorvane::platform::testing
