#pragma once
// The subsystems the application is assembled from. Each one may be missing; the
// application then answers what stands for its absence (an empty list, or a
// "not available"/"not initialized" error) and never pretends. The process entry
// fills in what exists; tests pass stand-ins.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "ai/ai_service.h"
#include "ai/locale.h"
#include "app/file_preview.h"
#include "app/launching.h"
#include "clipboard/manager.h"
#include "common/error.h"
#include "common/json.h"
#include "hotkey/hotkey.h"
#include "iconcache/iconcache.h"
#include "indexer/types.h"
#include "platform/desktop_apps.h"
#include "platform/env.h"
#include "webresolver/resolver.h"

namespace quorvane::app {

// The live change watcher of the index.
class IndexWatcher {
 public:
  virtual ~IndexWatcher() = default;
  virtual Status Start() = 0;
  virtual void Stop() = 0;
};

// The file index as the application uses it, with its build pipeline and its live
// watcher (the indexer's FileIndex behind FileIndexPart). Searches may run on
// several threads at once and beside the build.
class SearchIndex {
 public:
  virtual ~SearchIndex() = default;
  virtual void SetProgressReporter(indexer::ProgressReporter reporter) = 0;
  // Fills the index once, reporting progress through the reporter; called on the
  // index build task. Fails when the volume cannot be read (or there is no pipeline).
  virtual Status BuildIndex() = 0;
  // The watcher that keeps a built index current; nullptr when there is none.
  virtual std::unique_ptr<IndexWatcher> NewWatcher() = 0;
  // Ranked search (result cache, query language, scoring), best first.
  virtual std::vector<indexer::FileInfo> SmartSearch(std::string_view query) = 0;
  // Directories whose path ends with, or contains as whole elements, the partial
  // path; the shortest path first.
  virtual std::vector<indexer::FileInfo> FindDirectoriesByPartialPath(std::string_view partial) = 0;
  virtual std::int64_t GetFileCount() = 0;
  // Releases the cache database and path cache; no search runs afterwards.
  virtual void Close() = 0;
};

// The locally computed answers (calculator, units, colours, currencies): the
// processor's list of results for a query, as the page receives it (a JSON array).
using InstantAnswers = std::function<OrderedJson(std::string_view query)>;

struct Parts {
  // Creates the file index at start-up; none: the application runs without index.
  std::function<std::unique_ptr<SearchIndex>()> newIndex;
  // Instant answers; none: GetInstantResults answers an empty list.
  InstantAnswers instant;
  // File icons for results; none: results carry no icon data.
  std::shared_ptr<iconcache::IconCache> icons;
  // Takes the launcher's key combination from the desktop; none: no global hotkey.
  hotkey::HotkeyManager::SourceOpener hotkeySource;
  // The surroundings the stores of the user's state (clipboard history, launch
  // statistics, usage key) read and write their files through; never null, and it
  // outlives the application.
  platform::Env* env = &platform::SystemEnv();
  // The config folder (created on demand); the Env's when unset.
  std::function<Expected<std::filesystem::path>()> configDir;
  // The user's home folder for path completion; platform::HomeDir when unset.
  std::function<Expected<std::filesystem::path>()> homeDir;

  // Makes the clipboard history at start-up from the application's options (limit
  // and change listener), to which it may add its own (capture source, save delay);
  // none: no history, and its methods answer "clipboard manager not available".
  std::function<std::unique_ptr<clipboard::Manager>(std::vector<clipboard::Option>)> newClipboard;
  // Makes the AI gateway client at start-up; none: the assistant and the clipboard
  // actions answer "not initialized".
  std::function<std::shared_ptr<ai::AIService>()> newAIService;
  // The web query resolver; none: web queries fall back to a search and say
  // "web resolver unavailable".
  std::shared_ptr<webresolver::Resolver> webResolver;
  // Makes the account (sign-in, token, update check) at start-up; none: the status
  // stays signed out, sign-in answers "account sign-in not available" and the update
  // check reports that it is not available.
  std::function<std::shared_ptr<account::Account>()> newAccount;
  // Where the user's locale is read from; the process environment when unset.
  ai::EnvLookup localeEnv;
  // The first-launch notification, run on a task of its own at the end of start-up.
  std::function<void()> firstLaunch;

  // Starting programs and documents, elevation and file properties; none: those
  // methods answer that launching is not available.
  std::optional<LaunchBackend> launch;
  // Where quick actions and commands are looked up; the process's own when unset.
  std::optional<LookupEnv> lookupEnv;
  // The installed applications, opened at start-up with the function to call when
  // they change; none, or failing: GetApplications answers an empty list and
  // LaunchApplication "installed applications not available".
  std::function<Expected<std::unique_ptr<platform::DesktopApps>>(std::function<void()> onChange)> openDesktopApps;
  // File previews with their cache; none: "file preview not available".
  std::shared_ptr<FilePreviewer> previews;
};

}  // namespace quorvane::app
