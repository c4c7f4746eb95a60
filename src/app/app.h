#pragma once
// The application object: owns every subsystem, starts and stops them in a fixed
// order, keeps the window's visibility and the index status, and offers the page
// its bound methods (the bridge, Call). The shell calls Startup once the window
// exists and Shutdown when it has closed.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/account.h"
#include "ai/assistant.h"
#include "ai/locale.h"
#include "app/launch_stats.h"
#include "app/parts.h"
#include "app/search_answer.h"
#include "app/usage_key.h"
#include "common/error.h"
#include "common/heap.h"
#include "common/json.h"
#include "common/thread_annotations.h"
#include "hotkey/hotkey.h"
#include "indexer/types.h"
#include "platform/shell.h"
#include "webresolver/web_search.h"

namespace quorvane::app {

// The window as the launcher opens it.
// Hidden at first when QUORVANE_START_HIDDEN=1 (the start at login).
platform::WindowOptions LauncherWindowOptions();

// The names of the bound methods, as the page calls them.
std::vector<std::string_view> BoundMethodNames();

class App : public platform::ShellHost {
 public:
  explicit App(Parts parts);
  // Waits for the index build task; call Shutdown first.
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ShellHost
  void Startup(platform::ShellContext& ctx) override;
  void Shutdown() override;
  // The bridge: every bound method by name, arguments checked for count and type.
  std::optional<OrderedJson> Call(std::string_view method, const Json& args) override;

  // Bound methods. Those whose subsystem is absent answer as parts.h describes.
  // A query beyond kMaxQueryBytes or kMaxQueryWords (search.h) is searched cut to them.
  std::vector<indexer::FileInfo> SearchFiles(std::string_view query);
  // SearchFiles as the page reads it: a table whose icons travel as keys
  // (search_answer.h), and the data of the keys the page does not hold yet.
  OrderedJson SearchFilesAnswer(std::string_view query);
  OrderedJson GetIcons(const std::vector<std::string>& keys);
  OrderedJson GetInstantResults(std::string_view query);
  OrderedJson GetIndexStatus();
  Expected<std::string> AskAI(std::string_view question);
  void ClearAIHistory();
  Expected<ai::ClipboardAIResponse> RunClipboardAI(std::string_view itemID, std::string_view mode);
  webresolver::WebResolveResponse ResolveWebQuery(std::string_view query, bool useAI);
  std::string GetUserLocale();
  OrderedJson GetClipboardItems(std::string_view search);
  Status PinClipboardItem(std::string_view id);
  Status UnpinClipboardItem(std::string_view id);
  Status DeleteClipboardItem(std::string_view id);
  void ClearClipboardHistory();
  void ReorderPinnedClipboard(const std::vector<std::string>& ids);
  Expected<LaunchRecord> RecordLaunch(std::string_view path);
  Status LaunchCommand(std::string_view target, const std::vector<std::string>& args);
  Status RunAsAdministrator(std::string_view path);
  Status ShowFileProperties(std::string_view path);
  Expected<OrderedJson> CheckQuickActionAvailability(const Json& specs);
  // The installed applications with their launch counts and icons (applications.h),
  // and starting one of them or one of its actions; "applications-updated" tells
  // the page when the list has changed.
  OrderedJson GetApplications();
  Status LaunchApplication(std::string_view id, std::string_view action);
  Expected<OrderedJson> GetFilePreview(std::string_view path);
  Expected<account::LoginBeginResponse> BeginLogin();
  account::AuthStatus GetAuthStatus();
  Expected<account::AuthStatus> RefreshAuth();
  void Logout();
  account::UpdateStatus GetUpdateStatus();
  // Hides the window when the application believes it visible, else emits
  // "hotkey-show", shows it and puts it on top (again 100 ms later). Also the
  // hotkey's callback.
  void ToggleWindow();
  // Emits "hotkey-show", shows the window and puts it on top, visible or not: what a
  // second start of the program asks of the running one.
  void ShowWindow();
  bool IsVisible();
  // Records what the page did to the window by itself; the window is not touched.
  void SetVisible(bool visible);
  // What the page has to tell the user once, in its tip line, oldest first; each is
  // handed out only once. A "notice" event says that one is waiting.
  std::vector<std::string> TakeNotices();

  // The index's progress reporter: keeps readiness and the last report for
  // GetIndexStatus and forwards every report as "index-progress".
  void handleIndexerProgress(const indexer::ProgressEvent& event);
  // The providers of the gateway clients: the account token (empty when signed out
  // or without account) and the anonymous usage key.
  std::string currentAuthToken();
  std::string getUsageKey() { return usageKey_.getUsageKey(); }

  // Directory listing for path-like queries (at most 100 entries, by name).
  std::vector<indexer::FileInfo> searchByPath(std::string_view query);
  // The first existing directory among the candidate bases joined with the
  // (cleaned, missing) path, else the index's best partial-path match; empty if none.
  std::string findMatchingPath(std::string_view cleaned);

 private:
  // The shell context, usable until Shutdown has finished; shared with the short
  // tasks that may outlive a call (the always-on-top repeat).
  struct ShellLink {
    SharedMutex mu;
    platform::ShellContext* ctx QV_GUARDED_BY(mu) = nullptr;
    template <class F>
    void With(F&& f) {
      SharedLock lock(mu);
      if (ctx != nullptr) f(*ctx);
    }
  };

  void setIndexReady(bool ready);
  void showWindowLocked() QV_REQUIRES(visibleMux_);
  void runIndexBuild();
  void releaseMemoryWhenIdle(std::stop_token stop);
  void emit(std::string_view name, const OrderedJson& payload);
  // Keeps `text` for the page's next TakeNotices and says so with a "notice" event.
  void notify(std::string text);
  void startHotkey();
  Expected<std::filesystem::path> configDir() const;
  // Start-up steps of the parts beside the index, in their order.
  void startAccount();
  void startAssistant();
  void startClipboard();
  void stopClipboard();
  void startApplications();

  Parts parts_;
  std::shared_ptr<ShellLink> shell_ = std::make_shared<ShellLink>();

  std::unique_ptr<SearchIndex> index_;                    // set once in Startup
  std::unique_ptr<IndexWatcher> watcher_;                 // set once in Startup
  std::unique_ptr<hotkey::HotkeyManager> hotkeyMgr_;      // set once in Startup
  std::shared_ptr<account::Account> account_;             // set once in Startup
  std::shared_ptr<ai::AIService> aiService_;              // set once in Startup
  std::unique_ptr<ai::Assistant> assistant_;              // set once in Startup
  const std::shared_ptr<ai::UserLocale> userLocale_;      // set once in App(); detected in Startup
  webresolver::WebSearch webSearch_;                      // set once in App()
  const LookupEnv lookupEnv_;                             // set once in App()
  std::unique_ptr<clipboard::Manager> clipboardManager_;  // set once in Startup
  // Set once in Startup, dropped in Shutdown (its change reports stop with it).
  std::unique_ptr<platform::DesktopApps> desktopApps_;

  // The end of the index build and the shutdown exclude each other, so that the
  // watcher is never started after it was stopped.
  Mutex buildMu_ QV_ACQUIRED_BEFORE(indexUseMu_, indexStatusMux_);
  bool buildRunning_ QV_GUARDED_BY(buildMu_) = false;
  bool shuttingDown_ QV_GUARDED_BY(buildMu_) = false;

  // Searches hold it shared; closing the index holds it exclusively, so no search
  // runs on a closed index.
  SharedMutex indexUseMu_;
  bool indexClosed_ QV_GUARDED_BY(indexUseMu_) = false;

  Mutex visibleMux_;
  bool isVisible_ QV_GUARDED_BY(visibleMux_) = false;

  Mutex noticesMu_;
  std::vector<std::string> notices_ QV_GUARDED_BY(noticesMu_);

  SharedMutex indexStatusMux_;
  bool indexReady_ QV_GUARDED_BY(indexStatusMux_) = false;
  indexer::ProgressEvent lastProgress_ QV_GUARDED_BY(indexStatusMux_);

  LaunchStats launchStats_;
  UsageKeyStore usageKey_;
  IconKeys answerIcons_;  // the icons of the search answers sent, by key

  // The allocator keeps freed pages for the next search; they go back to the system
  // once the page has not called for this long.
  IdleRelease idleMemory_{std::chrono::seconds(30)};

  std::once_flag shutdownOnce_;
  std::jthread memoryRelease_;  // returns free memory after idle spells
  std::jthread firstLaunch_;    // the first-launch notification task
  std::jthread indexBuild_;     // the index build task; last member, joined first
};

}  // namespace quorvane::app
