// Notifications against a stand-in notification service on a private session bus.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/test_daemon.h"
#include "platform/notifications.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

// One Notify call as the service received it.
struct Received {
  std::string appName;
  guint32 replacesId = 0;
  std::string appIcon, summary, body;
  size_t actions = 0;
  gint32 expireTimeout = 0;
};

constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// The desktop's notification service, played by this process on its own thread and
// main loop: it records every Notify call and answers with an id, or with an error.
class StandInService {
 public:
  // Owns the service name on the bus at `address` before returning.
  explicit StandInService(const std::string& address, bool refuse = false) : refuse_(refuse) {
    std::promise<bool> ready;
    auto owned = ready.get_future();
    thread_ = std::thread([this, address, &ready] { run(address, ready); });
    ok_ = owned.get();
  }
  ~StandInService() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }

  bool Ok() const { return ok_; }
  std::vector<Received> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void run(const std::string& address, std::promise<bool>& ready) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {&StandInService::onCall, nullptr, nullptr, {}};
    bool ok = bus != nullptr && node != nullptr &&
              g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                                this, nullptr, nullptr) != 0;
    if (ok) {
      // 4 = do not queue; the answer 1 means this connection is the primary owner.
      GVariant* reply =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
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

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<StandInService*>(self);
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
      std::lock_guard lock(service->mu_);
      service->calls_.push_back(r);
    }
    if (service->refuse_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                                 "notifications are turned off");
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 42u));
    }
  }

  const bool refuse_;
  bool ok_ = false;
  GMainLoop* loop_ = nullptr;  // set before `ready` is fulfilled
  std::thread thread_;
  std::mutex mu_;
  std::vector<Received> calls_;  // guarded by mu_
};

class NotificationsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("qv-notify-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // A bus of our own: no service files, so nothing is started on demand.
    std::ofstream(dir_ / "bus.conf")
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)"
        << dir_.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    bus_ = std::make_unique<testing::TestDaemon>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--print-address=3"});
  }
  static void TearDownTestSuite() {
    bus_.reset();
    fs::remove_all(dir_);
  }
  void SetUp() override {
    if (!bus_->Ok()) GTEST_SKIP() << bus_->Why();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->Line().c_str(), 1);
  }

  static Notification Sample() {
    return {.appName = "Quorvane",
            .title = "Quorvane is ready!",
            .body = "Press Ctrl + Space anytime to search",
            .iconFile = dir_ / "a folder" / "icon.ico",
            .longDuration = true};
  }

  static inline fs::path dir_;
  static inline std::unique_ptr<testing::TestDaemon> bus_;
};

TEST_F(NotificationsTest, TheServiceReceivesEveryField) {
  StandInService service(bus_->Line());
  ASSERT_TRUE(service.Ok());
  ASSERT_TRUE(ShowNotification(Sample()).has_value());

  Notification plain = Sample();
  plain.iconFile.clear();
  plain.longDuration = false;
  ASSERT_TRUE(ShowNotification(plain).has_value());

  auto calls = service.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].appName, "Quorvane");
  EXPECT_EQ(calls[0].replacesId, 0u);
  EXPECT_EQ(calls[0].appIcon, "file://" + dir_.string() + "/a%20folder/icon.ico");
  EXPECT_EQ(calls[0].summary, "Quorvane is ready!");
  EXPECT_EQ(calls[0].body, "Press Ctrl + Space anytime to search");
  EXPECT_EQ(calls[0].actions, 0u);
  EXPECT_EQ(calls[0].expireTimeout, 25000);
  EXPECT_EQ(calls[1].appIcon, "");
  EXPECT_EQ(calls[1].expireTimeout, -1) << "the desktop's default";
}

TEST_F(NotificationsTest, FailsWhenNothingShowsIt) {
  // No service on the bus.
  auto st = ShowNotification(Sample());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text().rfind("notification service: ", 0), 0u) << st.error().Text();

  // A service that refuses.
  {
    StandInService service(bus_->Line(), /*refuse=*/true);
    ASSERT_TRUE(service.Ok());
    st = ShowNotification(Sample());
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "notification service: notifications are turned off");
  }

  // No bus at all.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
  st = ShowNotification(Sample());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text().rfind("connect to the session bus: ", 0), 0u) << st.error().Text();
}

}  // namespace
}  // namespace quorvane::platform
