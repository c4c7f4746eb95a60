#include "app/app.h"

#include <chrono>

#include "app/text.h"
#include "common/log.h"
#include "platform/fs.h"

namespace quorvane::app {

platform::WindowOptions LauncherWindowOptions() {
  platform::WindowOptions w;
  w.title = "Quorvane";
  w.width = 700;
  w.height = 70;
  w.startHidden = false;
  w.alwaysOnTop = true;
  w.resizable = false;
  w.frameless = true;
  w.red = w.green = w.blue = w.alpha = 0;
  return w;
}

App::App(Parts parts) : parts_(std::move(parts)), launchStats_(parts_.configDir), usageKey_(parts_.configDir) {}

App::~App() = default;

void App::emit(std::string_view name, const OrderedJson& payload) {
  shell_->With([&](platform::ShellContext& ctx) { ctx.Emit(name, payload); });
}

void App::Startup(platform::ShellContext& ctx) {
  // Every subsystem that is missing here is simply absent; its bound methods answer
  // as documented for that. The order is fixed: later steps may rely on earlier ones.
  {
    std::unique_lock lock(shell_->mu);
    shell_->ctx = &ctx;
  }
  {
    std::lock_guard lock(visibleMux_);
    isVisible_ = true;
  }
  launchStats_.loadLaunchStats();

  // The usage key exists before any gateway client may ask for it.
  (void)getUsageKey();

  if (parts_.newIndex) {
    index_ = parts_.newIndex();
    if (index_) index_->SetProgressReporter([this](indexer::ProgressEvent e) { handleIndexerProgress(e); });
  }
  setIndexReady(false);
  handleIndexerProgress({indexer::phase::kScan, "Preparing index...", 0, 0, false});
  if (index_) watcher_ = index_->NewWatcher();
  if (index_) {
    {
      std::lock_guard lock(buildMu_);
      buildRunning_ = true;
    }
    indexBuild_ = std::jthread([this] { runIndexBuild(); });
  }

  if (parts_.hotkeySource) {
    hotkeyMgr_ = std::make_unique<hotkey::HotkeyManager>([this] { ToggleWindow(); }, parts_.hotkeySource);
    if (auto st = hotkeyMgr_->RegisterHotkey(); !st) {
      log::Printf("Warning: Failed to register global hotkey: {}", st.error());
      log::Printf("You can still use the app, but Ctrl+Space won't work");
    }
  }
}

void App::runIndexBuild() {
  log::Printf("Building file index from NTFS MFT...");
  log::Printf("NOTE: This requires Administrator privileges!");
  Status built = index_->BuildIndex();
  std::lock_guard lock(buildMu_);
  buildRunning_ = false;
  if (shuttingDown_) return;
  if (!built) {
    std::string text = built.error().Text();
    log::Printf("Error building index: {}", text);
    std::string lowered = text;
    for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lowered.find("access is denied") != std::string::npos) {
      log::Printf("⚠ Access Denied - Administrator privileges required");
      handleIndexerProgress({indexer::phase::kFinalize,
                             "Access Denied. Please right-click the app and select 'Run as administrator'", 0, 0,
                             false});
    } else {
      log::Printf("Please run the app as Administrator to access NTFS MFT directly");
      log::Printf("Alternatively, we can implement a fallback using standard file system scanning");
      handleIndexerProgress({indexer::phase::kFinalize, "Indexing failed: " + text, 0, 0, false});
    }
    return;
  }
  log::Printf("✓ Index built successfully! {} files indexed", index_->GetFileCount());
  setIndexReady(true);
  if (watcher_) {
    if (auto st = watcher_->Start(); !st) {
      log::Printf("Warning: failed to start USN watcher: {}", st.error());
    } else {
      log::Printf("✓ USN journal watcher running for real-time updates");
    }
  }
}

void App::Shutdown() {
  std::call_once(shutdownOnce_, [&] {
    log::Printf("Starting graceful shutdown...");
    std::unique_lock buildLock(buildMu_);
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
        std::unique_lock lock(indexUseMu_);
        index_->Close();
        indexClosed_ = true;
        log::Printf("Index cache saved and closed");
      }
    }
    buildLock.unlock();
    if (hotkeyMgr_) hotkeyMgr_->UnregisterHotkey();
    if (auto st = launchStats_.saveLaunchStats(); !st) {
      log::Printf("Failed to persist launch stats during shutdown: {}", st.error());
    }
    log::Printf("Graceful shutdown complete");
    std::unique_lock lock(shell_->mu);
    shell_->ctx = nullptr;
  });
}

void App::setIndexReady(bool ready) {
  std::unique_lock lock(indexStatusMux_);
  indexReady_ = ready;
}

void App::handleIndexerProgress(const indexer::ProgressEvent& event) {
  {
    std::unique_lock lock(indexStatusMux_);
    if (event.Phase == indexer::phase::kScan && event.Current == 0) indexReady_ = false;
    if (event.Phase == indexer::phase::kFinalize && event.Determinate) indexReady_ = true;
    lastProgress_ = event;
  }
  emit("index-progress", OrderedJson(event));
}

OrderedJson App::GetIndexStatus() {
  bool ready;
  indexer::ProgressEvent progress;
  {
    std::shared_lock lock(indexStatusMux_);
    ready = indexReady_;
    progress = lastProgress_;
  }
  std::int64_t count = 0;
  if (index_) {
    std::shared_lock lock(indexUseMu_);
    if (!indexClosed_) count = index_->GetFileCount();
  }
  OrderedJson status{{"ready", ready}, {"count", count}};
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
  std::lock_guard lock(visibleMux_);
  if (isVisible_) {
    log::Printf("Hiding window via hotkey");
    isVisible_ = false;
    shell_->With([](platform::ShellContext& ctx) { ctx.WindowHide(); });
    return;
  }
  log::Printf("Showing window via hotkey");
  isVisible_ = true;
  emit("hotkey-show", nullptr);
  shell_->With([](platform::ShellContext& ctx) {
    ctx.WindowShow();
    ctx.WindowSetAlwaysOnTop(true);
  });
  // Some window managers lower a window that was just raised; ask once more.
  std::thread([link = shell_] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    link->With([](platform::ShellContext& ctx) { ctx.WindowSetAlwaysOnTop(true); });
  }).detach();
}

bool App::IsVisible() {
  std::lock_guard lock(visibleMux_);
  return isVisible_;
}

void App::SetVisible(bool visible) {
  std::lock_guard lock(visibleMux_);
  isVisible_ = visible;
}

LaunchRecord App::RecordLaunch(std::string_view path) { return launchStats_.RecordLaunch(path); }

// The subsystems below are not part of this build yet; each answers as documented
// for its absence until it is plugged in.

Expected<std::string> App::AskAI(std::string_view) { return Fail("AI service not initialized"); }
void App::ClearAIHistory() { log::Printf("AI history cleared"); }
Expected<OrderedJson> App::RunClipboardAI(std::string_view, std::string_view) {
  return Fail("clipboard manager not available");
}
Expected<OrderedJson> App::ResolveWebQuery(std::string_view, bool) { return Fail("web resolver unavailable"); }
Expected<std::string> App::GetUserLocale() { return Fail("locale detection not available"); }
OrderedJson App::GetClipboardItems(std::string_view) { return OrderedJson::array(); }
Status App::PinClipboardItem(std::string_view) { return Fail("clipboard manager not available"); }
Status App::UnpinClipboardItem(std::string_view) { return Fail("clipboard manager not available"); }
Status App::DeleteClipboardItem(std::string_view) { return Fail("clipboard manager not available"); }
void App::ClearClipboardHistory() {}
void App::ReorderPinnedClipboard(const std::vector<std::string>&) {}
Status App::LaunchCommand(std::string_view target, const std::vector<std::string>&) {
  if (TrimSpace(target).empty()) return Fail("command target is required");
  return Fail("launching commands not available");
}
Status App::RunAsAdministrator(std::string_view) { return Fail("running as administrator not available"); }
Status App::ShowFileProperties(std::string_view) { return Fail("file properties not available"); }
Expected<OrderedJson> App::CheckQuickActionAvailability(const Json&) {
  return Fail("quick action resolution not available");
}
Expected<OrderedJson> App::GetFilePreview(std::string_view) { return Fail("file preview not available"); }
Expected<OrderedJson> App::BeginLogin() { return Fail("account sign-in not available"); }
Expected<OrderedJson> App::GetAuthStatus() { return Fail("account sign-in not available"); }
Expected<OrderedJson> App::RefreshAuth() { return Fail("account sign-in not available"); }
Status App::Logout() { return Fail("account sign-in not available"); }
Expected<OrderedJson> App::GetUpdateStatus() { return Fail("update check not available"); }

}  // namespace quorvane::app
