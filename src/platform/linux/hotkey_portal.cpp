// The launcher's key through the desktop's GlobalShortcuts portal (Wayland desktops:
// KDE Plasma 6, GNOME 48 and later, Hyprland). The source opens a session with the
// portal, asks it to bind one shortcut with the launcher's key as the preferred
// trigger and then counts the portal's Activated signals for that session. The
// desktop may let the user pick another key or confirm in a dialog; its answer
// arrives while waiting for presses. Everything runs on the thread that opened the
// source, on a main context of its own; the session ends with the bus connection.
// Opening gives up as soon as its stop token is requested: a portal that never
// answers holds nothing up but itself.

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "common/random.h"
#include "platform/linux/hotkey_linux.h"
#include "platform/linux/session_bus.h"

namespace quorvane::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalObject = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kShortcutId = "show-launcher";
constexpr int kCallTimeoutMs = 25000;
constexpr const char* kGaveUp = "gave up waiting for the global shortcuts portal";

// For failures that suggest there is no usable portal: no session bus, or a CreateSession call
// that fails. Refusals by a working portal get their own messages.
std::string withoutPortal(const std::string& why) {
  return "this Wayland desktop offers no global shortcuts portal (" + why +
         "); bind a key to the command \"quorvane\" in the desktop's keyboard settings: starting the program "
         "again shows the running launcher";
}

// The answer of one portal request.
struct Response {
  bool arrived = false;
  guint32 code = 0;
  GVariant* results = nullptr;  // owned once arrived
  ~Response() {
    if (results != nullptr) g_variant_unref(results);
  }
};

class PortalHotkeySource : public HotkeySource {
 public:
  PortalHotkeySource() : context_(g_main_context_new()), cancel_(g_cancellable_new()) {}
  ~PortalHotkeySource() override {
    g_main_context_push_thread_default(context_);
    if (bus_ != nullptr) {
      for (guint id : {activated_, bound_})
        if (id != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
      if (closedHandler_ != 0) g_signal_handler_disconnect(bus_.get(), closedHandler_);
      bus_.reset();
    }
    // Callbacks already queued are dropped with the context.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    g_object_unref(cancel_);
  }

  // Opens the session and asks for `combo`; the portal's verdict on the binding
  // itself is awaited in WaitPress.
  Status Open(const KeyCombo& combo, std::stop_token stop) {
    ContextScope scope(context_);
    name_ = LowerHotkeyName(combo);
    std::stop_callback abandon(stop, [this] {
      g_cancellable_cancel(cancel_);
      g_main_context_wakeup(context_);
    });
    auto bus = OpenSessionBus();
    if (!bus) return Fail(withoutPortal(bus.error().Text()));
    bus_ = std::move(*bus);
    closedHandler_ = g_signal_connect(bus_.get(), "closed", G_CALLBACK(onClosed), this);

    Response created;
    auto session = request("CreateSession", created, [](const std::string& token) {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
      return g_variant_new("(a{sv})", &options);
    });
    if (!session) return Fail(g_cancellable_is_cancelled(cancel_) ? kGaveUp : withoutPortal(session.error().Text()));
    bool answered = waitFor([&] { return created.arrived || closed_; });
    g_dbus_connection_signal_unsubscribe(bus_.get(), *session);
    if (g_cancellable_is_cancelled(cancel_)) return Fail(kGaveUp);
    if (!answered) return Fail("the global shortcuts portal did not open a session");
    if (!created.arrived || created.code != 0)
      return Fail("the global shortcuts portal refused a session (response " + std::to_string(created.code) + ")");
    const gchar* handle = nullptr;
    if (!g_variant_lookup(created.results, "session_handle", "&s", &handle) &&
        !g_variant_lookup(created.results, "session_handle", "&o", &handle))
      return Fail("the global shortcuts portal answered without a session");
    session_ = handle;

    // Presses from the portal only; the session is checked on arrival.
    activated_ =
        g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kShortcutsInterface, "Activated", kPortalObject,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onActivated, this, nullptr);
    const std::string trigger = PortalTrigger(combo);
    auto binding = request("BindShortcuts", bind_, [this, &trigger](const std::string& token) {
      GVariantBuilder shortcut;
      g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string("Show Quorvane"));
      g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
      GVariantBuilder shortcuts;
      g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
      g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &shortcut);
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      return g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options);
    });
    if (!binding) return Fail("bind " + name_ + " through the global shortcuts portal: " + binding.error().Text());
    bound_ = *binding;
    return {};
  }

  Expected<bool> WaitPress(std::stop_token stop) override {
    ContextScope scope(context_);
    std::stop_callback wake(stop, [context = context_] { g_main_context_wakeup(context); });
    for (;;) {
      if (presses_ > 0) {
        --presses_;
        return true;
      }
      if (stop.stop_requested()) return false;
      if (bind_.arrived && bind_.code != 0)
        return Fail("the desktop did not bind " + name_ + " (portal response " + std::to_string(bind_.code) + ")");
      if (closed_) return Fail("the session bus connection closed");
      g_main_context_iteration(context_, TRUE);
    }
  }

 private:
  // Makes the context the thread's default for one scope. Pushes and pops must pair up on the same
  // thread, which the destructor ensures on every return.
  struct ContextScope {
    explicit ContextScope(GMainContext* c) : context(c) { g_main_context_push_thread_default(context); }
    ~ContextScope() { g_main_context_pop_thread_default(context); }
    GMainContext* context;
  };

  // Calls a portal method that answers through a Request object, subscribed to
  // before the call so the answer cannot slip past. Returns the subscription.
  template <class Parameters>
  Expected<guint> request(const char* method, Response& into, Parameters parameters) {
    auto random = SecureRandomBytes(8);
    if (!random) return Fail(random.error());
    const std::string token = "quorvane_" + HexEncode(*random);
    std::string sender = g_dbus_connection_get_unique_name(bus_.get());
    sender.erase(0, 1);  // the leading ':'
    for (char& c : sender)
      if (c == '.') c = '_';
    const std::string path = std::string(kPortalObject) + "/request/" + sender + "/" + token;
    guint id = g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kRequestInterface, "Response", path.c_str(),
                                                  nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &into, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_.get(), kPortalName, kPortalObject, kShortcutsInterface, method,
                                                  parameters(token), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                  kCallTimeoutMs, cancel_, &error);
    if (reply == nullptr) {
      g_dbus_connection_signal_unsubscribe(bus_.get(), id);
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return Fail(kGaveUp);
      }
      if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
      return Fail(TakeErrorMessage(error));
    }
    g_variant_unref(reply);
    return id;
  }

  template <class Done>
  bool waitFor(Done done) {
    bool timedOut = false;
    GSource* timer = g_timeout_source_new(kCallTimeoutMs);
    g_source_set_callback(
        timer,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timedOut, nullptr);
    g_source_attach(timer, context_);
    while (!done() && !timedOut && !g_cancellable_is_cancelled(cancel_)) g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return done();
  }

  static void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer data) {
    auto* r = static_cast<Response*>(data);
    // Only the first well-formed answer is taken; a second would overwrite `results` and leak its
    // reference.
    if (r->arrived || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    // The @ form hands over a reference of its own, which ~Response releases.
    g_variant_get(parameters, "(u@a{sv})", &r->code, &r->results);
    r->arrived = true;
  }

  static void onActivated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalHotkeySource*>(data);
    // Checked first, because g_variant_get requires a value that matches its format.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    // The & forms borrow from `parameters`, enough for the comparison below; the timestamp and the
    // options are skipped.
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    // The subscription covers all sessions, so a press counts only if both the session and the
    // shortcut id match.
    if (self->session_ == session && std::string_view(id) == kShortcutId) ++self->presses_;
  }

  static void onClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
    static_cast<PortalHotkeySource*>(data)->closed_ = true;
  }

  GMainContext* context_;
  GCancellable* const cancel_;  // cancelled from any thread when opening is abandoned
  // Touched only on the opening thread, inside context_.
  SessionBus bus_;
  std::string session_;
  std::string name_;  // of the combination asked for, in error texts
  guint activated_ = 0;
  guint bound_ = 0;
  gulong closedHandler_ = 0;
  // Stays empty until the desktop answers, and WaitPress treats that as still pending, not as a
  // failure.
  Response bind_;
  int presses_ = 0;
  bool closed_ = false;
};

}  // namespace

Expected<std::unique_ptr<HotkeySource>> BindHotkeyPortal(const KeyCombo& combo, std::stop_token stop) {
  auto source = std::make_unique<PortalHotkeySource>();
  if (Status opened = source->Open(combo, stop); !opened) return Fail(opened.error());
  return std::unique_ptr<HotkeySource>(std::move(source));
}

}  // namespace quorvane::platform
