// The window shell on Linux: a GTK 3 window holding a WebKitGTK 4.1 view of the
// page, built as the module the program loads when the window is asked for
// (window_shell_gtk.h). The page files come from memory through the "quorvane" URI
// scheme with a strict Content-Security-Policy; navigation elsewhere is refused.
// The page posts {kind:"call", method, args} or {kind:"shell", op, args} to the
// script message handler "quorvane" and gets the {"result"}/{"error"} envelope back
// as the reply; events arrive by evaluating window.quorvane.__emit(name, payload).
//
// GTK runs on the thread that called RunGtkWindowShell. Bound calls run on threads of
// their own so that a slow call never freezes the window; everything that touches
// GTK is handed to the main loop.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <future>
#include <memory>
#include <thread>

#include "common/log.h"
#include "common/thread_annotations.h"
#include "common/version.h"
#include "platform/desktop.h"
#include "platform/desktop_shell_context.h"
#include "platform/icon_theme.h"
#include "platform/linux/window_shell_gtk.h"
#include "platform/shell.h"
#include "platform/window_placement.h"

namespace quorvane::platform {
namespace {

constexpr const char* kScheme = "quorvane";
constexpr std::string_view kPageOrigin = "quorvane://app/";

class WindowShell;

// Runs `f` on the GTK main loop: at once when already there, else queued.
template <class F>
void onMain(F f) {
  if (g_main_context_is_owner(g_main_context_default())) {
    f();
    return;
  }
  // The closure may run after the caller has returned, so it moves to the heap. G_SOURCE_REMOVE
  // makes it run once, and the destroy callback then frees it.
  auto* boxed = new F(std::move(f));
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<F*>(data); });
}

// Runs `f` on the main loop and waits for it.
template <class F>
void onMainAndWait(F f) {
  // Waiting here from inside the loop would block the very thread that has to run the queued
  // closure, so `f` runs directly.
  if (g_main_context_is_owner(g_main_context_default())) {
    f();
    return;
  }
  // Shared, because the waiter can wake and leave while set_value is still finishing on the main
  // loop. Since the caller stays until `f` has run, `f` may capture its locals by reference.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  onMain([f = std::move(f), done]() mutable {
    f();
    done->set_value();
  });
  finished.wait();
}

// A value with no JSON form, such as undefined, turns into "null": that parses, and handleMessage
// then rejects it for not being an object.
std::string jsonOf(JSCValue* value) {
  char* text = jsc_value_to_json(value, 0);
  std::string out = text != nullptr ? text : "null";
  g_free(text);
  return out;
}

class WindowShell : public DesktopShellContext, public std::enable_shared_from_this<WindowShell> {
 public:
  WindowShell(ShellHost& host, const WindowOptions& options, EmbeddedFiles files)
      : host_(host), options_(options), files_(files) {
    // Filled before the window exists, because buildWindow already reads the size back through
    // WindowGetState to place it.
    state_ = WindowState{!options.startHidden, options.width, options.height, options.alwaysOnTop};
  }

  Status Run() {
    if (!gtk_init_check(nullptr, nullptr)) return Fail("cannot open the launcher window: no display");
    followIconTheme();
    buildWindow();
    host_.Startup(*this);
    webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + std::string(kEntryDocument)).c_str());
    if (!options_.startHidden) gtk_widget_show_all(window_);
    guint sigint = g_unix_signal_add(SIGINT, onSignal, this);
    guint sigterm = g_unix_signal_add(SIGTERM, onSignal, this);
    gtk_main();
    g_source_remove(sigint);
    g_source_remove(sigterm);
    {
      MutexLock lock(mu_);
      closed_ = true;
    }
    host_.Shutdown();
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
    // Let WebKit finish tearing the view down before the loop is left for good.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return {};
  }

  // ShellContext
  void Emit(std::string_view name, const OrderedJson& payload) override {
    std::string script = fmt::format("window.quorvane && window.quorvane.__emit({}, {});",
                                     DumpCompact(OrderedJson(name)), DumpCompact(payload));
    withView([script](WebKitWebView* view) {
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }
  void WindowSetSize(int width, int height) override {
    update("WindowSetSize", OrderedJson::array({width, height}), [&](WindowState& s) {
      s.width = width;
      s.height = height;
    });
    auto self = shared_from_this();
    withWindow([self, width, height](GtkWindow* w, WebKitWebView*) {
      // The list grows downward from the bar; near the bottom of a small screen the
      // window moves up instead of running off it.
      gint x = 0, y = 0;
      gtk_window_get_position(w, &x, &y);
      ScreenRect r = KeepInsideWorkArea(self->workArea_, {x, y, width, height});
      gtk_window_move(w, r.x, r.y);
      self->applySize(w, r.width, r.height);
    });
  }
  void WindowShow() override {
    update("WindowShow", OrderedJson::array(), [](WindowState& s) { s.visible = true; });
    auto self = shared_from_this();
    withWindow([self](GtkWindow* w, WebKitWebView*) {
      // A hidden window reopens on the monitor the user is working on.
      if (!gtk_widget_get_visible(GTK_WIDGET(w))) self->placeOnPointerMonitor();
      gtk_widget_show_all(GTK_WIDGET(w));
      gtk_window_present(w);
    });
  }
  void WindowHide() override {
    update("WindowHide", OrderedJson::array(), [](WindowState& s) { s.visible = false; });
    withWindow([](GtkWindow* w, WebKitWebView*) { gtk_widget_hide(GTK_WIDGET(w)); });
  }
  void WindowSetAlwaysOnTop(bool onTop) override {
    update("WindowSetAlwaysOnTop", OrderedJson::array({onTop}), [&](WindowState& s) { s.alwaysOnTop = onTop; });
    withWindow([onTop](GtkWindow* w, WebKitWebView*) { gtk_window_set_keep_above(w, onTop ? TRUE : FALSE); });
  }
  void WindowStartDrag() override {
    log_.Record("WindowStartDrag", OrderedJson::array());
    withWindow([](GtkWindow* w, WebKitWebView*) {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
      GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
      if (pointer == nullptr) return;
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    });
  }
  WindowState WindowGetState() override {
    MutexLock lock(mu_);
    return state_;
  }
  void Quit() override {
    log_.Record("Quit", OrderedJson::array());
    onMain([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }
  // The window's own clipboard: the page writes it from a key press in the focused
  // window, which GTK serves on every display.
  Status ClipboardSetText(std::string_view text) override {
    log_.RecordClipboardText(text);
    bool done = false;
    std::string copy(text);
    onMainAndWait([&] {
      if (window_ == nullptr) return;
      GtkClipboard* clipboard = gtk_clipboard_get_for_display(gtk_widget_get_display(window_), GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(clipboard, copy.data(), static_cast<gint>(copy.size()));
      gtk_clipboard_store(clipboard);
      done = true;
    });
    if (!done) return Fail("the launcher window is closed");
    return {};
  }

 private:
  template <class Change>
  void update(std::string_view op, OrderedJson args, Change change) {
    {
      MutexLock lock(mu_);
      change(state_);
    }
    log_.Record(op, std::move(args));
  }

  template <class F>
  void withView(F f) {
    // `self` keeps the shell alive until the closure runs. The null test sits inside the closure
    // because the view can be destroyed between queueing and running.
    auto self = shared_from_this();
    onMain([self, f = std::move(f)] {
      if (self->view_ != nullptr) f(self->view_);
    });
  }
  template <class F>
  void withWindow(F f) {
    auto self = shared_from_this();
    onMain([self, f = std::move(f)] {
      if (self->window_ != nullptr) f(GTK_WINDOW(self->window_), self->view_);
    });
  }

  // File icons follow the icon theme the desktop's toolkit settings name.
  static void followIconTheme() {
    // g_object_get hands over a newly allocated string, hence the g_free. With no name or an empty
    // one, the icon theme already in use stays.
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-icon-theme-name", &theme, nullptr);
    if (theme != nullptr && *theme != '\0') SetIconThemeName(theme);
    g_free(theme);
  }

  // The work area of the monitor under the pointer; the primary (or first) monitor
  // when there is no pointer to ask.
  ScreenRect pointerWorkArea() const {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor = nullptr;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr; pointer != nullptr) {
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    // A display need not name a primary monitor, so the first one in the list is the last resort.
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
    return {area.x, area.y, area.width, area.height};
  }

  // Main loop only. The window is sized as a whole, never through the view's size
  // request: GTK takes a request as a floor the window cannot shrink below, and a
  // window that is not resizable keeps the size it was mapped with. A fixed size is
  // told to the window manager as equal smallest and largest sizes instead, which
  // also keeps the user from dragging its edges.
  void applySize(GtkWindow* w, int width, int height) {
    if (!options_.resizable) {
      GdkGeometry fixed{};
      fixed.min_width = fixed.max_width = width;
      fixed.min_height = fixed.max_height = height;
      gtk_window_set_geometry_hints(w, nullptr, &fixed,
                                    static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_resize(w, width, height);
  }

  // Main loop only. Compositors that place windows themselves (Wayland) ignore the move.
  void placeOnPointerMonitor() {
    // The area is remembered so that WindowSetSize later clamps against the monitor chosen here. A
    // 700x70 bar on a 1280x800 area goes to x 290, y 160; growing to 600 high ends at 760, so it
    // need not move.
    workArea_ = pointerWorkArea();
    WindowState size = WindowGetState();
    ScreenRect r = PlaceLauncherWindow(workArea_, size.width, size.height);
    gtk_window_move(GTK_WINDOW(window_), r.x, r.y);
  }

  void buildWindow() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, options_.title.c_str());
    gtk_window_set_decorated(w, options_.frameless ? FALSE : TRUE);
    gtk_window_set_keep_above(w, options_.alwaysOnTop ? TRUE : FALSE);
    // A launcher is called up by its key, not switched to: no taskbar button, no
    // place in the pager, and a type that keeps it out of Alt+Tab.
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_default_size(w, options_.width, options_.height);
    applySize(w, options_.width, options_.height);
    placeOnPointerMonitor();
    // A transparent background needs a visual with alpha and a compositing desktop.
    GdkScreen* screen = gtk_widget_get_screen(window_);
    const bool transparent = options_.alpha < 255 && gdk_screen_is_composited(screen);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba != nullptr && transparent) {
      gtk_widget_set_visual(window_, rgba);
      gtk_widget_set_app_paintable(window_, TRUE);
    }
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, kScheme, onSchemeRequest, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!transparent) markOpaque(content);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvane", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::quorvane", G_CALLBACK(onScriptMessage), this);

    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    GdkRGBA background{options_.red / 255.0, options_.green / 255.0, options_.blue / 255.0,
                       transparent ? options_.alpha / 255.0 : 1.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  }

  // Without a compositor whatever the page leaves transparent would show the
  // toolkit's grey, not the desktop: the page is told to draw an opaque window with
  // square corners, and the view fills the rest with the window's colour.
  static void markOpaque(WebKitUserContentManager* content) {
    const std::string mark = fmt::format(
        "(() => {{ const mark = () => document.documentElement.classList.add('{}');"
        " if (document.documentElement) mark(); else document.addEventListener('DOMContentLoaded', mark); }})();",
        kOpaqueWindowClass);
    WebKitUserScript* script = webkit_user_script_new(mark.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  static gboolean onSignal(gpointer) {
    log::Printf("Termination signal received, shutting down");
    if (gtk_main_level() > 0) gtk_main_quit();
    // Keeps the source installed, so the ids that Run removes after the loop are still valid.
    return G_SOURCE_CONTINUE;
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer) {
    // Closing the window ends the whole launcher. Returning TRUE below suppresses GTK's default
    // destroy, which would leave window_ dangling while the host shuts down.
    if (gtk_main_level() > 0) gtk_main_quit();
    return TRUE;  // the window is destroyed after shutdown
  }

  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    log::Printf("The page failed to load: {}: {}", uri != nullptr ? uri : "", error != nullptr ? error->message : "");
    // FALSE leaves the failure to WebKit's default handling; this handler only logs it.
    return FALSE;
  }

  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    log::Printf("The page's web process ended ({})", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
  }

  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // the page draws its own menus
  }

  // Only the page itself may be shown; links and scripts cannot navigate away.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    // TRUE tells WebKit that the decision was made here. A new window is refused even for the
    // page's own address, and other decision types, such as responses, fall through to WebKit's
    // default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && std::string_view(uri).starts_with(kPageOrigin)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WindowShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view u = uri != nullptr ? uri : "";
    const EmbeddedFile* file = nullptr;
    if (u.starts_with(kPageOrigin)) {
      std::string_view path = u.substr(kPageOrigin.size());
      path = path.substr(0, path.find_first_of("?#"));
      file = FindEmbeddedFile(self->files_, path);
    }
    if (file == nullptr) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The stream reads the embedded bytes in place, without copying or freeing them. They must
    // stay valid after this function returns, because WebKit may read the stream later.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(file->data.data(), static_cast<gssize>(file->data.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->data.size()));
    std::string type(ContentTypeFor(file->path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The headers replace the response's own, the content type included.
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
    // Makes WebKit hold to the declared content type instead of guessing one from the bytes.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // A message of the page: runs the call on a thread of its own and replies on the
  // main loop.
  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
    auto self = static_cast<WindowShell*>(data)->shared_from_this();
    auto message = ParseBridgeMessage(jsonOf(value));
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    std::thread([self, message = std::move(message), context, reply] {
      OrderedJson envelope = self->handleMessage(message);
      std::string text = DumpCompact(envelope);
      onMain([context, reply, text] {
        JSCValue* answer = jsc_value_new_from_json(context, text.c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    }).detach();
    return TRUE;
  }

  OrderedJson handleMessage(const Expected<Json>& message) {
    if (!message) return OrderedJson{{"error", "invalid bridge message"}};
    {
      MutexLock lock(mu_);
      if (closed_) return OrderedJson{{"error", "the launcher is shutting down"}};
    }
    return RunBridgeMessage(host_, *this, *message);
  }

  ShellHost& host_;
  const WindowOptions options_;
  EmbeddedFiles files_;
  GtkWidget* window_ = nullptr;    // main loop only
  WebKitWebView* view_ = nullptr;  // main loop only
  ScreenRect workArea_;            // main loop only: where the window was last placed

  Mutex mu_;
  WindowState state_ QV_GUARDED_BY(mu_);
  bool closed_ QV_GUARDED_BY(mu_) = false;
};

}  // namespace

Status RunGtkWindowShell(ShellHost& host, const WindowOptions& window, EmbeddedFiles files) {
  auto shell = std::make_shared<WindowShell>(host, window, files);
  return shell->Run();
}

}  // namespace quorvane::platform

// Named as kWindowShellEntrySymbol says; the program looks it up by that name.
extern "C" __attribute__((visibility("default")))
const quorvane::platform::WindowShellEntry quorvane_window_shell_entry{quorvane::kVersion,
                                                                       quorvane::platform::RunGtkWindowShell};
