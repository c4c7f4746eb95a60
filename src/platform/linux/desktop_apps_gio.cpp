// Installed applications through GIO: GDesktopAppInfo reads the desktop entries
// (the folders, their precedence, Hidden, TryExec, the localised keys) exactly as
// the desktop's menus do, and GAppInfoMonitor reports when any of those folders
// changed. The monitor's signal is delivered in the main context of the thread
// that asked for it, so the list owns a thread with a context of its own; the
// launcher's window loop (or its absence, in the browser shell) plays no part.

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "common/thread_annotations.h"
#include "platform/desktop_apps.h"
#include "platform/linux/session_bus.h"

namespace quorvane::platform {
namespace {

struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// A folder often changes in bursts (a package installs a dozen entries, an editor
// writes a file in steps); the list is read once the burst has settled this long.
constexpr guint kSettleMs = 150;

std::string text(const char* s) { return s != nullptr ? s : ""; }

// The program of the entry's command by file name; wrappers that run some other
// program name nothing a user would type for this application.
std::string executableName(GAppInfo* app) {
  const char* exec = g_app_info_get_executable(app);
  if (exec == nullptr || *exec == '\0') return "";
  std::unique_ptr<char, decltype(&g_free)> base(g_path_get_basename(exec), &g_free);
  std::string name = base.get();
  for (std::string_view wrapper : {"env", "sh", "bash", "flatpak", "snap"}) {
    if (name == wrapper) return "";
  }
  return name;
}

std::vector<DesktopApp> readApplications() {
  std::vector<DesktopApp> apps;
  std::vector<DesktopApp> actions;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l != nullptr; l = l->next) {
    GAppInfo* app = G_APP_INFO(l->data);
    // Entries marked Hidden, and those whose TryExec program is missing, are not in
    // the list at all; NoDisplay and OnlyShowIn/NotShowIn are the desktop's to judge.
    if (!G_IS_DESKTOP_APP_INFO(app) || !g_app_info_should_show(app)) continue;
    GDesktopAppInfo* entry = G_DESKTOP_APP_INFO(app);
    DesktopApp a;
    a.ID = text(g_app_info_get_id(app));
    a.Name = text(g_app_info_get_name(app));
    a.AppName = a.Name;
    a.GenericName = text(g_desktop_app_info_get_generic_name(entry));
    a.Comment = text(g_app_info_get_description(app));
    if (const char* const* words = g_desktop_app_info_get_keywords(entry)) {
      for (; *words != nullptr; ++words) a.Keywords.emplace_back(*words);
    }
    a.Executable = executableName(app);
    a.File = text(g_desktop_app_info_get_filename(entry));
    if (a.ID.empty() || a.Name.empty()) continue;
    if (const gchar* const* keys = g_desktop_app_info_list_actions(entry)) {
      for (; *keys != nullptr; ++keys) {
        std::unique_ptr<char, decltype(&g_free)> name(g_desktop_app_info_get_action_name(entry, *keys), &g_free);
        if (!name || *name == '\0') continue;
        DesktopApp action;
        action.ID = a.ID;
        action.Action = *keys;
        action.Name = name.get();
        action.AppName = a.Name;
        action.File = a.File;
        actions.push_back(std::move(action));
      }
    }
    apps.push_back(std::move(a));
  }
  g_list_free_full(all, g_object_unref);

  // By name as the user's language sorts names, each key made once.
  std::vector<std::pair<std::string, size_t>> order;
  for (size_t i = 0; i < apps.size(); ++i) {
    std::unique_ptr<char, decltype(&g_free)> key(g_utf8_collate_key(apps[i].Name.c_str(), -1), &g_free);
    order.emplace_back(key.get(), i);
  }
  std::sort(order.begin(), order.end(), [&](const auto& x, const auto& y) {
    return x.first != y.first ? x.first < y.first : apps[x.second].ID < apps[y.second].ID;
  });
  std::vector<DesktopApp> out;
  out.reserve(apps.size() + actions.size());
  for (const auto& [key, index] : order) {
    const std::string id = apps[index].ID;
    out.push_back(std::move(apps[index]));
    // Actions in the order the entry lists them, right after their application.
    for (DesktopApp& action : actions) {
      if (action.ID == id) out.push_back(std::move(action));
    }
  }
  return out;
}

class GioDesktopApps final : public DesktopApps {
 public:
  explicit GioDesktopApps(std::function<void()> onChange)
      : onChange_(std::move(onChange)), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] { run(); });
  }

  ~GioDesktopApps() override {
    // Quitting through the loop's own context works whether or not it runs yet.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  std::vector<DesktopApp> List() override {
    MutexLock lock(mu_);
    ready_.wait(lock, [&]() QV_REQUIRES(mu_) { return read_; });
    return apps_;
  }

  Status Launch(const std::string& id, const std::string& action) override {
    {
      MutexLock lock(mu_);
      ready_.wait(lock, [&]() QV_REQUIRES(mu_) { return read_; });
      const bool listed = std::any_of(apps_.begin(), apps_.end(),
                                      [&](const DesktopApp& a) { return a.ID == id && a.Action == action; });
      if (!listed) return Fail("no such application: " + id + (action.empty() ? "" : " action " + action));
    }
    GPtr<GDesktopAppInfo> info(g_desktop_app_info_new(id.c_str()));
    if (!info) return Fail("application is no longer installed: " + id);
    GPtr<GAppLaunchContext> context(g_app_launch_context_new());
    if (!action.empty()) {
      // The entry may have changed since it was listed.
      const gchar* const* keys = g_desktop_app_info_list_actions(info.get());
      bool has = false;
      for (; keys != nullptr && *keys != nullptr && !has; ++keys) has = action == *keys;
      if (!has) return Fail("application " + id + " has no action " + action);
      g_desktop_app_info_launch_action(info.get(), action.c_str(), context.get());
      return {};
    }
    GError* error = nullptr;
    if (!g_app_info_launch_uris(G_APP_INFO(info.get()), nullptr, context.get(), &error)) {
      return Fail("start " + id + ": " + TakeErrorMessage(error));
    }
    return {};
  }

 private:
  void run() {
    g_main_context_push_thread_default(context_);
    GAppInfoMonitor* monitor = g_app_info_monitor_get();
    gulong handler = g_signal_connect(
        monitor, "changed",
        G_CALLBACK(+[](GAppInfoMonitor*, gpointer self) { static_cast<GioDesktopApps*>(self)->scheduleRead(); }), this);
    // The monitor reports changes only of folders read since its last report, so
    // reading comes after subscribing.
    reread();
    g_main_loop_run(loop_);
    g_signal_handler_disconnect(monitor, handler);
    g_object_unref(monitor);
    if (settle_ != nullptr) {
      g_source_destroy(settle_);
      g_source_unref(settle_);
      settle_ = nullptr;
    }
    g_main_context_pop_thread_default(context_);
  }

  // On the list's thread.
  void scheduleRead() {
    if (settle_ != nullptr) return;
    settle_ = g_timeout_source_new(kSettleMs);
    g_source_set_callback(
        settle_,
        [](gpointer self) {
          auto* list = static_cast<GioDesktopApps*>(self);
          g_source_unref(list->settle_);
          list->settle_ = nullptr;
          list->reread();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(settle_, context_);
  }

  // On the list's thread.
  void reread() {
    std::vector<DesktopApp> apps = readApplications();
    bool changed;
    bool first;
    {
      MutexLock lock(mu_);
      first = !read_;
      changed = apps != apps_;
      apps_ = std::move(apps);
      read_ = true;
    }
    ready_.notify_all();
    if (changed && !first && onChange_) onChange_();
  }

  const std::function<void()> onChange_;
  GMainContext* const context_;
  GMainLoop* const loop_;
  GSource* settle_ = nullptr;  // the pending reading after a change; the list's thread only

  Mutex mu_;
  std::condition_variable_any ready_;
  bool read_ QV_GUARDED_BY(mu_) = false;
  std::vector<DesktopApp> apps_ QV_GUARDED_BY(mu_);

  std::thread thread_;  // last: started once everything above exists
};

}  // namespace

Expected<std::unique_ptr<DesktopApps>> OpenDesktopApps(std::function<void()> onChange) {
  return std::make_unique<GioDesktopApps>(std::move(onChange));
}

}  // namespace quorvane::platform
