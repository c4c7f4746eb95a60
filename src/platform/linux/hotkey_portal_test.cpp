// Ctrl+Space on Wayland against a stand-in GlobalShortcuts portal on a private
// session bus.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/eventually.h"
#include "platform/linux/hotkey_linux.h"
#include "platform/linux/notification_stand_in.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

constexpr const char* kPortalInterface = R"xml(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
  </interface>
</node>)xml";

// How the stand-in portal takes a call.
enum class Portal {
  kAnswers,        // returns the Request object and answers through it, as the real one does
  kNeverReturns,   // keeps the call unanswered
  kNeverResponds,  // returns the Request object, which never sends its Response
};

// The desktop's portal: opens sessions, records the shortcuts it is asked to bind
// and answers every request through its Request object (unless told to be silent).
// The test presses a shortcut with Press.
class StandInPortal {
 public:
  explicit StandInPortal(const std::string& address, guint32 bindAnswer = 0, Portal manner = Portal::kAnswers)
      : bindAnswer_(bindAnswer),
        manner_(manner),
        service_(address, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kPortalInterface,
                 [this](const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
                   onCall(method, parameters, invocation);
                 }) {}
  ~StandInPortal() {
    std::lock_guard lock(mu_);
    for (GDBusMethodInvocation* call : held_) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "the portal went away");
    }
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  // Calls the portal was asked.
  int Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  bool Ok() const { return service_.Ok(); }

  // "<id> <preferred trigger>" once a binding was asked for.
  std::string Bound() {
    std::lock_guard lock(mu_);
    return bound_;
  }

  // The portal's Activated signal for `session` (the bound one when empty).
  void Press(std::string session = "", const char* id = "show-launcher") {
    std::lock_guard lock(mu_);
    if (session.empty()) session = session_;
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.GlobalShortcuts", "Activated",
                                  g_variant_new("(osta{sv})", session.c_str(), id, guint64{0}, nullptr), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  void onCall(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    {
      std::lock_guard lock(mu_);
      ++calls_;
      if (manner_ == Portal::kNeverReturns) {
        held_.push_back(invocation);  // answered when the portal goes
        return;
      }
    }
    GDBusConnection* bus = g_dbus_method_invocation_get_connection(invocation);
    std::string sender = g_dbus_method_invocation_get_sender(invocation) + 1;
    for (char& c : sender)
      if (c == '.') c = '_';
    GVariant* options = nullptr;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    guint32 answer = 0;
    if (std::string_view(method) == "CreateSession") {
      g_variant_get(parameters, "(@a{sv})", &options);
      const gchar* token = "";
      g_variant_lookup(options, "session_handle_token", "&s", &token);
      std::string session = "/org/freedesktop/portal/desktop/session/" + sender + "/" + token;
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
      std::lock_guard lock(mu_);
      session_ = session;
      if (bus_ == nullptr) bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    } else {
      const gchar* session = nullptr;
      GVariant* shortcuts = nullptr;
      g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, nullptr, &options);
      const gchar* id = "";
      GVariant* props = nullptr;
      if (g_variant_n_children(shortcuts) == 1) g_variant_get_child(shortcuts, 0, "(&s@a{sv})", &id, &props);
      const gchar* trigger = "";
      if (props != nullptr) g_variant_lookup(props, "preferred_trigger", "&s", &trigger);
      {
        std::lock_guard lock(mu_);
        bound_ = std::string(id) + " " + trigger;
      }
      if (props != nullptr) g_variant_unref(props);
      g_variant_unref(shortcuts);
      answer = bindAnswer_;
    }
    const gchar* token = "";
    g_variant_lookup(options, "handle_token", "&s", &token);
    std::string request = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    if (manner_ == Portal::kNeverResponds) {
      g_variant_builder_clear(&results);
      g_variant_unref(options);
      return;
    }
    g_dbus_connection_emit_signal(bus, g_dbus_method_invocation_get_sender(invocation), request.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", answer, &results), nullptr);
    g_variant_unref(options);
  }

  const guint32 bindAnswer_;
  const Portal manner_;
  std::mutex mu_;
  std::vector<GDBusMethodInvocation*> held_;  // guarded by mu_
  int calls_ = 0;                             // guarded by mu_
  std::string bound_;                         // guarded by mu_
  std::string session_;                       // guarded by mu_
  GDBusConnection* bus_ = nullptr;            // guarded by mu_
  testing::ServiceStandIn service_;           // last: its calls stop before the fields above go
};

class PortalHotkeyTest : public testing::SessionBusTest {
 protected:
  void SetUp() override {
    SessionBusTest::SetUp();
    waylandEnv_ = std::make_unique<testing::ScopedEnv>("WAYLAND_DISPLAY", "wayland-test");
  }

  std::unique_ptr<testing::ScopedEnv> waylandEnv_;
};

// On Wayland the hotkey is the portal's: Ctrl+Space is asked for, and each
// activation of this session's shortcut is one press.
TEST_F(PortalHotkeyTest, CtrlSpaceIsBoundThroughThePortalAndActivationsArePresses) {
  StandInPortal portal(bus_->Address());
  ASSERT_TRUE(portal.Ok());
  std::promise<std::string> opened;
  std::promise<void> pressedTwice;
  std::jthread listener([&](std::stop_token stop) {
    auto source = GrabLauncherHotkey({});  // the source belongs to the thread that opened it
    opened.set_value(source ? "" : source.error().Text());
    if (!source) return;
    for (int n = 0; n < 2; ++n) {
      auto pressed = (*source)->WaitPress(stop);
      if (!pressed || !*pressed) return;
    }
    pressedTwice.set_value();
    auto last = (*source)->WaitPress(stop);  // until stopped
    EXPECT_TRUE(last.has_value() && !*last);
  });
  ASSERT_EQ(opened.get_future().get(), "");
  EXPECT_EQ(portal.Bound(), "show-launcher CTRL+space");

  // Another session's activation and another shortcut are not presses.
  portal.Press("/org/freedesktop/portal/desktop/session/other/x");
  portal.Press("", "something-else");
  portal.Press();
  portal.Press();
  auto both = pressedTwice.get_future();
  ASSERT_EQ(both.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  listener.request_stop();
}

TEST_F(PortalHotkeyTest, WithoutThePortalTheErrorSaysHowToBindAKey) {
  auto source = GrabLauncherHotkey({});
  ASSERT_FALSE(source.has_value());
  const std::string text = source.error().Text();
  EXPECT_NE(text.find("no global shortcuts portal"), std::string::npos) << text;
  EXPECT_NE(text.find("bind a key to the command \"quorvane\""), std::string::npos) << text;
}

TEST_F(PortalHotkeyTest, ABindingTheDesktopRefusesEndsTheWaitWithAnError) {
  StandInPortal portal(bus_->Address(), 1);  // the user cancelled the desktop's dialog
  ASSERT_TRUE(portal.Ok());
  auto source = GrabLauncherHotkey({});
  ASSERT_TRUE(source.has_value()) << source.error().Text();
  std::stop_source stop;
  auto pressed = (*source)->WaitPress(stop.get_token());
  ASSERT_FALSE(pressed.has_value());
  EXPECT_NE(pressed.error().Text().find("did not bind ctrl+space"), std::string::npos) << pressed.error().Text();
}

// The key the user chose is what the portal is offered as the preferred trigger.
TEST_F(PortalHotkeyTest, TheChosenKeyIsOfferedAsThePreferredTrigger) {
  StandInPortal portal(bus_->Address());
  ASSERT_TRUE(portal.Ok());
  auto combo = ParseHotkey("<Ctrl><Alt>k");
  ASSERT_TRUE(combo.has_value()) << combo.error().Text();
  auto source = BindHotkeyPortal(*combo, {});
  ASSERT_TRUE(source.has_value()) << source.error().Text();
  EXPECT_EQ(portal.Bound(), "show-launcher CTRL+ALT+k");
}

// A portal that keeps its call unanswered, or answers it but never sends the
// Response, holds the opening only until it is given up.
TEST_F(PortalHotkeyTest, ASilentPortalIsGivenUpAsSoonAsStopIsAsked) {
  for (Portal manner : {Portal::kNeverReturns, Portal::kNeverResponds}) {
    SCOPED_TRACE(manner == Portal::kNeverReturns ? "call never returns" : "no Response");
    StandInPortal portal(bus_->Address(), 0, manner);
    ASSERT_TRUE(portal.Ok());
    std::stop_source stop;
    std::promise<std::string> opened;
    std::jthread opener([&] {
      auto source = GrabLauncherHotkey(stop.get_token());
      opened.set_value(source ? "" : source.error().Text());
    });
    ASSERT_TRUE(Eventually([&] { return portal.Calls() == 1; }));
    stop.request_stop();
    EXPECT_EQ(opened.get_future().get(), "gave up waiting for the global shortcuts portal");
  }
}

}  // namespace
}  // namespace quorvane::platform
