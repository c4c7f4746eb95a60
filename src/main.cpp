// Process entry: builds the application from the subsystems of this build and hands
// it to the shell — the launcher window, or the browser shell when asked for
// (QUORVANE_SHELL=browser) or when there is no display. Where the window cannot show
// the page (on Windows without the WebView2 Runtime) or the build has no window
// shell, the browser shell stands in and its page opens in the user's default
// browser. Its settings come from the environment; the only arguments are --help
// and --version, and any other stops the program before anything starts, so that a
// mistyped option never starts a launcher over the whole disk. Each user runs one
// launcher: a later start asks the running one to show its window and ends.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "account/account.h"
#include "ai/ai_service.h"
#include "app/app.h"
#include "app/index_pipeline.h"
#include "app/page_files.h"
#include "app/search.h"
#include "clipboard/manager.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/version.h"
#include "iconcache/iconcache.h"
#include "instant/instant.h"
#include "notify/first_launch.h"
#include "platform/browser_shell.h"
#include "platform/desktop_apps.h"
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
  parts.newIndex = [env = parts.env] { return app::NewProductIndex(settings::VolumeRoot(), *env); };
  auto processor = std::make_shared<instant::Processor>(instant::NewProcessor());
  parts.instant = [processor](std::string_view query) { return instant::ToJson(processor->Evaluate(query)); };
  parts.icons = std::make_shared<iconcache::IconCache>();
  parts.hotkeySource = platform::GrabLauncherHotkey;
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
  parts.openDesktopApps = platform::OpenDesktopApps;
  return parts;
}

constexpr std::string_view kUsage =
    "Usage: quorvane [--help | --version]\n"
    "Quorvane, a keyboard launcher: search files, calculate and ask from the keyboard.\n"
    "It takes no other arguments; its settings are environment variables such as\n"
    "QUORVANE_SHELL, QUORVANE_VOLUME_ROOT and QUORVANE_START_HIDDEN (see the README).\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

// The answer to the command line, when it holds anything: the exit status.
std::optional<int> answerArguments(int argc, char** argv) {
  if (argc <= 1) return std::nullopt;
  const std::string_view arg = argv[1];
  if (argc == 2 && arg == "--help") {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }
  if (argc == 2 && arg == "--version") {
    std::printf("quorvane %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
    return 0;
  }
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> status = answerArguments(argc, argv)) return *status;
  // Read, and taken out of the environment, before any thread of ours starts.
  (void)settings::StartHidden();
  // Set once the application exists; a show request arriving before that finds the
  // window about to open anyway.
  std::atomic<app::App*> running = nullptr;
  auto claim = platform::ClaimSingleInstance([&running] {
    if (app::App* a = running.load()) a->ShowWindow();
  });
  if (!claim) {
    log::Printf("Error: {}", claim.error());
    return 1;
  }
  if (claim->handedOver) {
    log::Printf("Quorvane is already running; its window was asked to show");
    return 0;
  }
  if (!claim->warning.empty()) log::Printf("Warning: a later start cannot show this launcher: {}", claim->warning);
  std::unique_ptr<platform::SingleInstance> instance = std::move(claim->instance);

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
  if (!run && run.error().Is(platform::ErrNoWebView)) {
    // Nothing was started: the application runs as under the browser shell.
    log::Printf("Warning: {}; Quorvane opens in the default browser instead", run.error());
    run = platform::RunBrowserShell(application, app::LauncherWindowOptions(), app::PageFiles(), settings::BridgePort(),
                                    true);
  }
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
