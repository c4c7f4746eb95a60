/*
 * Brings a desktop launcher up and down around optional parts and answers its page's calls. The
 * constructor only wires members; Startup attaches the shell context, loads saved state, starts
 * the parts that are present and gives the index build its own thread. Events for the page go
 * through a shared link that holds the context from Startup to Shutdown, so a late callback does
 * nothing. buildMu_ orders the end of the build against Shutdown, while separate locks guard
 * visibility, notices and index status. A call to an absent part returns an error, an empty or
 * default value, or does nothing.
 */
#include "app/app.h"

#include "app/applications.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

#include "common/log.h"
#include "common/save_failures.h"
#include "common/settings.h"
#include "common/utf8.h"
#include "platform/fs.h"
#include "platform/hotkey_source.h"
#include "platform/volume_source.h"
#include "platform/wording.h"

namespace quorvane::app {

namespace {

// Every bound method that needs a part the application runs without answers alike.
std::unexpected<Error> absent(std::string_view part) { return Fail(std::string(part) + " not available"); }

}  // namespace

platform::WindowOptions LauncherWindowOptions() {
  platform::WindowOptions w;
  w.title = "Quorvane";
  w.width = 700;
  w.height = 70;
  w.startHidden = settings::StartHidden();
  w.alwaysOnTop = true;
  w.resizable = false;
  w.frameless = true;
  // The page's own colour, for when the window cannot be transparent.
  w.red = 18;
  w.green = 20;
  w.blue = 28;
  w.alpha = 0;
  return w;
}

// Members are built in declaration order, so parts_ is filled before the later ones read it.
// Without localeEnv or lookupEnv the process environment is used, whereas parts_.env is
// dereferenced as it stands and must not be null.
App::App(Parts parts)
    : parts_(std::move(parts)),
      userLocale_(std::make_shared<ai::UserLocale>(parts_.localeEnv ? parts_.localeEnv : ai::processEnv)),
      webSearch_(parts_.webResolver, userLocale_),
      lookupEnv_(parts_.lookupEnv ? *parts_.lookupEnv : LookupEnv::FromProcess()),
      launchStats_(parts_.configDir, {}, *parts_.env),
      usageKey_(parts_.configDir, *parts_.env) {}

// The hotkey's threads call into the application; they end, a press being handled
// included, before anything they use.
App::~App() { hotkeyMgr_.reset(); }

void App::emit(std::string_view name, const OrderedJson& payload) {
  // Before Startup and after Shutdown there is no context, and the event is dropped, not queued.
  shell_->With([&](platform::ShellContext& ctx) { ctx.Emit(name, payload); });
}

Expected<std::filesystem::path> App::configDir() const {
  return parts_.configDir ? parts_.configDir() : parts_.env->ConfigDir();
}

void App::Startup(platform::ShellContext& ctx) {
  // Every subsystem that is missing here is simply absent; its bound methods answer
  // as parts.h describes. The order is fixed: later steps may rely on earlier ones.
  {
    // With holds this mutex shared while it uses ctx, so the exclusive lock lets the pointer
    // change only between such uses.
    MutexLock lock(shell_->mu);
    shell_->ctx = &ctx;
  }
  {
    // A start at login keeps the window hidden; the shell knows how it opened it.
    const bool shown = ctx.WindowGetState().visible;
    MutexLock lock(visibleMux_);
    isVisible_ = shown;
  }
  // Files of an older install may still be readable by every local user.
  if (auto dir = configDir(); dir) {
    if (Status st = platform::MakeTreePrivate(*dir); !st) {
      log::Printf("Warning: configuration folder stays readable: {}", st.error());
    }
  }
  // The page hears of each cause of failed saves once, on its tip line.
  ProcessSaveFailures().SetSink([this](const SaveFailure& failure) { notify(SaveFailureNotice(failure)); });
  launchStats_.loadLaunchStats();
  startApplications();
  startAccount();
  startAssistant();
  log::Printf("✓ Locale detected: {}", userLocale_->Get());
  startClipboard();

  if (parts_.newIndex) {
    index_ = parts_.newIndex();
    // The reporter has to be in place before the build thread starts below, or the first reports
    // would be lost.
    if (index_) index_->SetProgressReporter([this](indexer::ProgressEvent e) { handleIndexerProgress(e); });
  }
  setIndexReady(false);
  // Stored as well as sent, so a page that asks GetIndexStatus later still finds it. Without an
  // index it stays the last report.
  handleIndexerProgress({indexer::phase::kScan, "Preparing index...", 0, 0, false});
  if (index_) watcher_ = index_->NewWatcher();
  if (index_) {
    {
      MutexLock lock(buildMu_);
      // Set before the thread exists, so that a Shutdown arriving at once sees a running build and
      // leaves the index open.
      buildRunning_ = true;
    }
    indexBuild_ = std::jthread([this] { runIndexBuild(); });
  }

  startHotkey();

  memoryRelease_ = std::jthread([this](std::stop_token stop) { releaseMemoryWhenIdle(stop); });
  if (parts_.firstLaunch) firstLaunch_ = std::jthread(parts_.firstLaunch);
}

// The desktop may take long to answer for the hotkey, or never (a stuck portal): it
// is registered in the background, and nothing else of the start waits for it.
void App::startHotkey() {
  if (!parts_.hotkeySource) return;
  const std::string name = platform::LauncherHotkeyName();
  hotkeyMgr_ = std::make_unique<hotkey::HotkeyManager>([this] { ToggleWindow(); }, parts_.hotkeySource, name);
  // name is captured by value because the answer may come long after this function has returned.
  hotkeyMgr_->RegisterInBackground([this, name](const Status& st) {
    if (st) return;
    log::Printf("Warning: Failed to register global hotkey: {}", st.error());
    log::Printf("You can still use the app, but {} won't work", name);
    if (st.error().Is(platform::ErrHotkeyTaken)) notify(platform::HotkeyTakenNotice());
  });
}

void App::notify(std::string text) {
  {
    // The text is stored and the lock released before the event goes out, so a page that answers
    // with TakeNotices finds it there.
    MutexLock lock(noticesMu_);
    notices_.push_back(std::move(text));
  }
  emit("notice", nullptr);
}

std::vector<std::string> App::TakeNotices() {
  MutexLock lock(noticesMu_);
  // Reading and emptying are one step under the lock, so a notice added meanwhile is neither lost
  // nor handed out twice.
  return std::exchange(notices_, {});
}

void App::releaseMemoryWhenIdle(std::stop_token stop) {
  constexpr auto kCheckEvery = std::chrono::seconds(5);
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  // The predicate holds only once a stop is requested: a timeout returns false and runs the check,
  // while a stop wakes the wait at once and ends the loop. mu guards no data; the wait merely
  // needs a lock.
  while (!wake.wait_for(lock, stop, kCheckEvery, [&] { return stop.stop_requested(); })) {
    if (idleMemory_.Due(IdleRelease::Clock::now())) ReleaseFreeMemory();
  }
}

void App::startAccount() {
  if (!parts_.newAccount) return;
  account_ = parts_.newAccount();
  if (!account_) return;
  // The hooks hold the shell link, not the application: the account's background
  // tasks may end after the application is gone.
  account::AccountHooks hooks;
  hooks.onStatus = [link = shell_](const account::AuthStatus& status) {
    link->With([&](platform::ShellContext& ctx) { ctx.Emit("auth-updated", OrderedJson(status)); });
  };
  hooks.openBrowser = [link = shell_](const std::string& url) {
    link->With([&](platform::ShellContext& ctx) {
      if (auto st = ctx.BrowserOpenURL(url); !st) log::Printf("Auth: failed to open the browser: {}", st.error());
    });
  };
  // Attached before the stored sign-in is loaded, so that the status published by loading already
  // reaches the page.
  account_->Attach(std::move(hooks));
  account_->loadStoredAuth();
}

void App::startAssistant() {
  // Both providers ask again at each call, so a sign-in or sign-out after the start counts from
  // the next request on.
  auto token = [this] { return currentAuthToken(); };
  auto usageKey = [this] { return getUsageKey(); };
  if (parts_.newAIService) aiService_ = parts_.newAIService();
  if (aiService_) aiService_->SetContextProviders(token, usageKey);
  if (parts_.webResolver) parts_.webResolver->SetContextProviders(token, usageKey);
  // Made even when aiService_ is null, so a null assistant_ only means that Startup has not come
  // this far.
  assistant_ = std::make_unique<ai::Assistant>(aiService_, userLocale_);
  // Made now so that the first request does not wait for the file.
  (void)getUsageKey();
  if (aiService_) log::Printf("✓ AI service initialized");
}

void App::startClipboard() {
  if (!parts_.newClipboard) return;
  std::vector<clipboard::Option> options;
  options.push_back(clipboard::WithMaxHistory(clipboard::kDefaultMaxHistory));
  options.push_back(clipboard::WithEnv(*parts_.env));
  // The listener uses clipboardManager_, which is assigned only when the factory below returns;
  // the manager must not report a change before that.
  options.push_back(clipboard::WithChangeListener([this](std::vector<clipboard::Item> items) {
    emit("clipboard-updated", clipboard::ItemsToJson(items));
    clipboardManager_->TriggerDebouncedSave();
  }));
  clipboardManager_ = parts_.newClipboard(std::move(options));
  if (!clipboardManager_) return;
  clipboardManager_->SetSaveCallback([this] {
    auto dir = configDir();
    if (!dir) return;  // said once at start
    // Report is called for successes too, which is how a store's recovery is noticed. Its answer
    // decides about the log line: a first failure is written, repeats are only counted.
    if (Status st = clipboardManager_->Save(*dir); ProcessSaveFailures().Report(kClipboardHistoryStore, st)) {
      log::Printf("Warning: failed to save clipboard history: {}", st.error());
    }
  });
  if (auto dir = configDir(); !dir) {
    log::Printf("Warning: failed to get config dir for clipboard: {}", dir.error());
  } else if (auto st = clipboardManager_->Load(*dir); !st) {
    log::Printf("Warning: failed to load clipboard history: {}", st.error());
  }
  // Without a watcher the manager stays in place, so the stored history can still be listed,
  // pinned and saved.
  if (auto st = clipboardManager_->Start(); !st) {
    log::Printf("Warning: clipboard watcher unavailable: {}", st.error());
  } else {
    log::Printf("✓ Clipboard history active");
  }
}

void App::startApplications() {
  if (!parts_.openDesktopApps) return;
  auto apps = parts_.openDesktopApps([this] { emit("applications-updated", nullptr); });
  if (!apps) {
    // Where the system keeps no such list the fixed catalogue is all there is.
    log::Printf("Installed applications are not offered: {}", apps.error());
    return;
  }
  desktopApps_ = std::move(*apps);
}

void App::stopClipboard() {
  if (!clipboardManager_) return;
  log::Printf("Saving clipboard history...");
  if (auto dir = configDir(); dir) {
    // Saves directly, because the quiet time of a debounced save may not be over yet.
    if (Status st = clipboardManager_->Save(*dir); ProcessSaveFailures().Report(kClipboardHistoryStore, st)) {
      log::Printf("Failed to save clipboard history during shutdown: {}", st.error());
    }
  }
  clipboardManager_->Stop();
}

// Runs on indexBuild_. BuildIndex is called without buildMu_, so Shutdown need not wait for it.
// All that follows holds the lock: either Shutdown finds buildRunning_ false and closes the index,
// or this thread finds shuttingDown_ true and leaves index and watcher alone.
void App::runIndexBuild() {
  const platform::IndexWording& words = platform::IndexTexts();
  for (const std::string& line : words.buildStarting) log::Line(line);
  Status built = index_->BuildIndex();
  MutexLock lock(buildMu_);
  buildRunning_ = false;
  if (shuttingDown_) return;
  if (!built) {
    std::string text = built.error().Text();
    log::Printf("Error building index: {}", text);
    // Recognised by the error's identity, also when wrapped, so the system's language and wording
    // do not matter.
    if (built.error().Is(platform::ErrAccessDenied)) {
      log::Printf("⚠ Access Denied - Administrator privileges required");
      handleIndexerProgress({indexer::phase::kFinalize,
                             "Access Denied. Please right-click the app and select 'Run as administrator'", 0, 0,
                             false});
    } else {
      // Advice on reading a folder that is not there would send the user looking
      // for a permission problem.
      const bool missing = built.error().Is(platform::ErrVolumeRootMissing);
      for (const std::string& line : missing ? words.rootMissingHints : words.buildFailedHints) log::Line(line);
      handleIndexerProgress({indexer::phase::kFinalize, "Indexing failed: " + text, 0, 0, false});
    }
    return;
  }
  log::Printf("✓ Index built successfully! {} files indexed", index_->GetFileCount());
  // Needed besides the reports, since an index may finish without sending a determinate finalize.
  setIndexReady(true);
  // The build's working memory, hundreds of megabytes for a large volume, is free now.
  ReleaseFreeMemory();
  if (watcher_) {
    // A watcher that cannot start is only logged; the index stays ready without it.
    if (auto st = watcher_->Start(); !st) {
      log::Printf("{}: {}", words.watcherFailed, st.error());
    } else {
      log::Line(words.watcherRunning);
    }
  }
}

void App::Shutdown() {
  // A second call returns without repeating a step, and one made at the same time waits for the
  // first to end.
  std::call_once(shutdownOnce_, [&] {
    log::Printf("Starting graceful shutdown...");
    // Held until the index is dealt with, so a build ending now waits here and then starts no
    // watcher.
    MutexLock buildLock(buildMu_);
    shuttingDown_ = true;
    if (watcher_) {
      log::Printf("Stopping file watcher...");
      watcher_->Stop();
    }
    if (index_) {
      if (buildRunning_) {
        // Closing would pull the cache database from under the running build; the
        // build ends with the process and the database recovers its last commit.
        log::Printf("Index build still running; the index closes with the process");
      } else {
        log::Printf("Saving index cache...");
        // Waits for readers that hold the lock shared; the flag set below makes later ones skip
        // the closed index.
        MutexLock lock(indexUseMu_);
        index_->Close();
        indexClosed_ = true;
        if (ProcessSaveFailures().Failing(kIndexCacheStore)) {
          log::Printf("⚠ Index cache closed without all changes saved");
        } else {
          log::Printf("Index cache saved and closed");
        }
      }
    }
    buildLock.unlock();
    if (hotkeyMgr_) hotkeyMgr_->UnregisterHotkey();
    desktopApps_.reset();
    stopClipboard();
    if (Status st = launchStats_.saveLaunchStats(); ProcessSaveFailures().Report(kLaunchStatsStore, st)) {
      log::Printf("Failed to persist launch stats during shutdown: {}", st.error());
    }
    // Follows the last saves, so that their failures are counted. The sink goes next because it
    // captures this object.
    ProcessSaveFailures().Summarize();
    ProcessSaveFailures().SetSink(nullptr);
    log::Printf("Graceful shutdown complete");
    // A sign-in in progress is not waited for; it just no longer reaches the page.
    if (account_) account_->Detach();
    // Waits for events being sent; from then on With finds no context.
    MutexLock lock(shell_->mu);
    shell_->ctx = nullptr;
  });
}

void App::setIndexReady(bool ready) {
  MutexLock lock(indexStatusMux_);
  indexReady_ = ready;
}

void App::handleIndexerProgress(const indexer::ProgressEvent& event) {
  {
    MutexLock lock(indexStatusMux_);
    // Current 0 marks the beginning of a scan; later scan reports leave the flag alone, and so
    // does an indeterminate finalize, which is how a failed build is reported.
    if (event.Phase == indexer::phase::kScan && event.Current == 0) indexReady_ = false;
    if (event.Phase == indexer::phase::kFinalize && event.Determinate) indexReady_ = true;
    lastProgress_ = event;
  }
  // Sent without the lock, so a slow shell does not hold up GetIndexStatus.
  emit("index-progress", OrderedJson(event));
}

OrderedJson App::GetIndexStatus() {
  bool ready;
  indexer::ProgressEvent progress;
  {
    // One lock for both values, so they belong to the same moment; the count is read afterwards
    // and may be newer.
    SharedLock lock(indexStatusMux_);
    ready = indexReady_;
    progress = lastProgress_;
  }
  std::int64_t count = 0;
  if (index_) {
    SharedLock lock(indexUseMu_);
    if (!indexClosed_) count = index_->GetFileCount();
  }
  OrderedJson status{{"ready", ready}, {"count", count}};
  // Until the first report all four fields are empty or zero, and the status is just
  // {"ready":false,"count":0}.
  if (!progress.Phase.empty() || !progress.Message.empty() || progress.Current != 0 || progress.Total != 0) {
    status["progress"] = progress;
  }
  return status;
}

OrderedJson App::GetInstantResults(std::string_view query) {
  if (!parts_.instant) return OrderedJson::array();
  return parts_.instant(query);
}

void App::ToggleWindow() {
  // Held across the test and the window call, so that a hotkey press and a call from the page
  // cannot both act on the same old state.
  MutexLock lock(visibleMux_);
  if (isVisible_) {
    log::Printf("Hiding window via hotkey");
    isVisible_ = false;
    shell_->With([](platform::ShellContext& ctx) { ctx.WindowHide(); });
    return;
  }
  log::Printf("Showing window via hotkey");
  showWindowLocked();
}

void App::ShowWindow() {
  MutexLock lock(visibleMux_);
  showWindowLocked();
}

void App::showWindowLocked() {
  isVisible_ = true;
  emit("hotkey-show", nullptr);
  shell_->With([](platform::ShellContext& ctx) {
    ctx.WindowShow();
    ctx.WindowSetAlwaysOnTop(true);
  });
  // Some window managers lower a window that was just raised; ask once more.
  std::thread([link = shell_] {
    // The detached thread owns a reference to the link, so it may outlive the application; after
    // Shutdown it finds no context.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    link->With([](platform::ShellContext& ctx) { ctx.WindowSetAlwaysOnTop(true); });
  }).detach();
}

bool App::IsVisible() {
  MutexLock lock(visibleMux_);
  return isVisible_;
}

void App::SetVisible(bool visible) {
  MutexLock lock(visibleMux_);
  isVisible_ = visible;
}

Expected<LaunchRecord> App::RecordLaunch(std::string_view path) { return launchStats_.RecordLaunch(path); }

std::string App::currentAuthToken() { return account_ ? account_->CurrentAuthToken() : std::string(); }

Expected<std::string> App::AskAI(std::string_view question) {
  if (!assistant_) return absent("ai service");
  return assistant_->AskAI(std::string(question));
}

void App::ClearAIHistory() {
  if (assistant_) assistant_->ClearAIHistory();
}

Expected<ai::ClipboardAIResponse> App::RunClipboardAI(std::string_view itemID, std::string_view mode) {
  if (!clipboardManager_) return absent("clipboard manager");
  if (!assistant_) return absent("ai service");
  std::optional<ai::ClipboardContent> content;
  // A copy: the network request runs without the history's lock.
  if (auto item = clipboardManager_->GetItem(itemID)) content = ai::ClipboardContent{item->Text, item->Files};
  return assistant_->RunClipboardAI(std::string(itemID), std::string(mode), content);
}

webresolver::WebResolveResponse App::ResolveWebQuery(std::string_view query, bool useAI) {
  return webSearch_.ResolveWebQuery(query, useAI);
}

std::string App::GetUserLocale() { return webSearch_.GetUserLocale(); }

OrderedJson App::GetClipboardItems(std::string_view search) {
  if (!clipboardManager_) return OrderedJson::array();
  return clipboard::ItemsToJson(clipboardManager_->Items(search));
}

Status App::PinClipboardItem(std::string_view id) {
  if (!clipboardManager_) return absent("clipboard manager");
  return clipboardManager_->Pin(id);
}

Status App::UnpinClipboardItem(std::string_view id) {
  if (!clipboardManager_) return absent("clipboard manager");
  return clipboardManager_->Unpin(id);
}

Status App::DeleteClipboardItem(std::string_view id) {
  if (!clipboardManager_) return absent("clipboard manager");
  return clipboardManager_->Delete(id);
}

void App::ClearClipboardHistory() {
  if (clipboardManager_) clipboardManager_->Clear();
}

void App::ReorderPinnedClipboard(const std::vector<std::string>& ids) {
  if (clipboardManager_) clipboardManager_->ReorderPins(ids);
}

Expected<account::LoginBeginResponse> App::BeginLogin() {
  if (!account_) return absent("account sign-in");
  return account_->BeginLogin();
}

account::AuthStatus App::GetAuthStatus() { return account_ ? account_->GetAuthStatus() : account::AuthStatus{}; }

Expected<account::AuthStatus> App::RefreshAuth() {
  if (!account_) return absent("account sign-in");
  return account_->RefreshAuth();
}

void App::Logout() {
  if (account_) account_->Logout();
}

account::UpdateStatus App::GetUpdateStatus() {
  if (!account_) {
    account::UpdateStatus status;
    // Taken from absent so that the text has the same form as the other methods' errors.
    status.Error = absent("update check").error().Text();
    return status;
  }
  return account_->GetUpdateStatus();
}

Status App::LaunchCommand(std::string_view target, const std::vector<std::string>& args) {
  if (!parts_.launch) {
    // A blank target is the caller's mistake and is named first, even where nothing could be
    // launched.
    if (TrimASCIISpace(target).empty()) return Fail("command target is required");
    return absent("launching commands");
  }
  return app::LaunchCommand(target, args, lookupEnv_, *parts_.launch);
}

Status App::RunAsAdministrator(std::string_view path) {
  if (!parts_.launch) return absent("running as administrator");
  return app::RunAsAdministrator(path, *parts_.launch);
}

Status App::ShowFileProperties(std::string_view path) {
  if (!parts_.launch) return absent("file properties");
  return app::ShowFileProperties(path, *parts_.launch);
}

Expected<OrderedJson> App::CheckQuickActionAvailability(const Json& specs) {
  return CheckQuickActionAvailabilityJson(specs, lookupEnv_);
}

OrderedJson App::GetApplications() {
  if (!desktopApps_) return OrderedJson::array();
  return ApplicationsToJson(desktopApps_->List(), launchStats_.Snapshot(), parts_.icons.get());
}

Status App::LaunchApplication(std::string_view id, std::string_view action) {
  if (id.empty()) return Fail("application id is required");
  if (!desktopApps_) return Fail("installed applications not available");
  if (Status st = desktopApps_->Launch(std::string(id), std::string(action)); !st) {
    return Fail("failed to launch " + std::string(id), st.error());
  }
  return {};
}

Expected<OrderedJson> App::GetFilePreview(std::string_view path) {
  if (!parts_.previews) return absent("file preview");
  auto preview = parts_.previews->GetFilePreview(path);
  if (!preview) return Fail(preview.error());
  return OrderedJson(*preview);
}

}  // namespace quorvane::app
