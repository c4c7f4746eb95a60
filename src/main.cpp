// Process entry: builds the application from the subsystems of this build and hands
// it to the shell — the launcher window, or the browser shell when asked for
// (QUORVANE_SHELL=browser) or when there is no display. Where the build has no window
// shell (Windows), the browser shell is the default and its page opens in the user's
// default browser. Takes no options. Each user runs one launcher: a later start asks
// the running one to show its window and ends.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "account/account.h"
#include "ai/ai_service.h"
#include "app/app.h"
#include "app/index_pipeline.h"
#include "app/page_files.h"
#include "app/search.h"
#include "clipboard/manager.h"
#include "common/log.h"
#include "common/settings.h"
#include "iconcache/iconcache.h"
#include "instant/instant.h"
#include "notify/first_launch.h"
#include "platform/browser_shell.h"
#include "platform/env.h"
#include "platform/hotkey_source.h"
#include "platform/os.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "webresolver/resolver.h"

namespace {

using namespace quorvane;

app::Parts productParts() {
  app::Parts parts;
  parts.env = &platform::SystemEnv();
  parts.newIndex = [] { return app::NewProductIndex(settings::VolumeRoot()); };
  auto processor = std::make_shared<instant::Processor>(instant::NewProcessor());
  parts.instant = [processor](std::string_view query) { return instant::ToJson(processor->Evaluate(query)); };
  parts.icons = std::make_shared<iconcache::IconCache>();
  parts.hotkeySource = platform::GrabCtrlSpace;
  parts.newClipboard = [](std::vector<clipboard::Option> options) {
    // Capture needs the desktop's clipboard; without a desktop session the history is
    // still loaded, edited and saved, and Start says why nothing is captured.
    if (Status desktop = platform::DesktopSession(); !desktop) {
      options.push_back(clipboard::WithClipboardSource(
          [why = desktop.error()]() -> Expected<std::unique_ptr<platform::ClipboardSource>> { return Fail(why); }));
    }
    return clipboard::NewManager(std::move(options));
  };
  parts.newAIService = [] { return std::make_shared<ai::AIService>(settings::ServiceURL(), std::chrono::seconds(30)); };
  parts.webResolver = std::make_shared<webresolver::Resolver>(settings::ServiceURL(), std::chrono::seconds(14));
  parts.newAccount = [] { return account::Account::Create(); };
  parts.firstLaunch = [] { notify::ShowFirstLaunchToast(); };
  parts.launch = app::LaunchBackend::System();
  parts.previews = std::make_shared<app::FilePreviewer>();
  return parts;
}

}  // namespace

int main() {
  // Set once the application exists; a show request arriving before that finds the
  // window about to open anyway.
  std::atomic<app::App*> running = nullptr;
  auto claim = platform::ClaimSingleInstance([&running] {
    if (app::App* a = running.load()) a->ShowWindow();
  });
  if (claim && claim->handedOver) {
    log::Printf("Quorvane is already running; its window was asked to show");
    return 0;
  }
  if (!claim) log::Printf("Warning: a second start will run a second launcher: {}", claim.error());
  std::unique_ptr<platform::SingleInstance> instance = claim ? std::move(claim->instance) : nullptr;

  app::App application(productParts());
  running = &application;
  const std::string& shell = settings::Shell();
  // Without a window shell the browser is the launcher's window: its page is opened
  // there, unless the browser shell was asked for by name (tests, scripts).
  const bool noWindowShell = shell != "window" && !platform::HasWindowShell();
  const bool browser = shell == "browser" || noWindowShell || (shell != "window" && !platform::DesktopSession());
  Status run = browser ? platform::RunBrowserShell(application, app::LauncherWindowOptions(), app::PageFiles(),
                                                   settings::BridgePort(), noWindowShell && shell != "browser")
                       : platform::RunWindowShell(application, app::LauncherWindowOptions(), app::PageFiles());
  if (!run) {
    log::Printf("Error: {}", run.error());
    instance.reset();  // no show request may reach the application as it goes
    return 1;
  }
  // The orderly shutdown has run; background tasks that were not waited for (an
  // index build, a network request) end with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
