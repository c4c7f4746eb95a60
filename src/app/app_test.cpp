// The application through the browser shell, with a real HTTP client, a fixture
// folder tree and a stand-in index.

#include "app/app.h"
#include "app/search_answer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stop_token>
#include <tuple>

#include "account/testing/standin_server.h"
#include "app/file_index_part.h"
#include "app/search.h"
#include "app/testing/host_path.h"
#include "common/eventually.h"
#include "common/log.h"
#include "common/path_text.h"
#include "common/random.h"
#include "common/save_failures.h"
#include "common/testing/log_capture.h"
#include "common/testing/owner_only.h"
#include "common/testing/scratch_dir.h"
#include "common/utf8.h"
#include "indexer/icon_extractor.h"
#include "platform/browser_shell.h"
#include "platform/fs.h"
#include "platform/testing/event_stream.h"
#include "platform/testing/faulty_env.h"
#include "platform/token_protection.h"
#include "platform/volume_source.h"
#include "platform/wording.h"

namespace quorvane::app {
namespace {
namespace fs = std::filesystem;
using testing::HostPath;

// An index over a fixed record list: a search answers the records whose name holds
// the query, in list order.
class ListIndex : public SearchIndex {
 public:
  // The build function decides when and how a build ends: a test can block it on a future, let it
  // fail or return at once. It is called as it is, and an empty std::function throws, so a case
  // without a build has to use another index.
  ListIndex(std::vector<indexer::FileInfo> records, std::function<Status()> build)
      : records_(std::move(records)), build_(std::move(build)) {}
  // Kept in a public member so that a test can send reports as an index would, straight into the
  // application's progress handler.
  void SetProgressReporter(indexer::ProgressReporter r) override { reporter = std::move(r); }
  Status BuildIndex() override { return build_(); }
  // Defined further down, where CountingWatcher is a complete type.
  std::unique_ptr<IndexWatcher> NewWatcher() override;
  std::vector<indexer::FileInfo> SmartSearch(std::string_view query) override {
    {
      std::lock_guard lock(mu);
      // A search may arrive on a server thread while the test reads lastQuery from its own, hence
      // the lock. records_ does not change after construction and needs none.
      lastQuery = query;
    }
    std::vector<indexer::FileInfo> out;
    for (const auto& f : records_) {
      // A plain substring test that minds upper and lower case. An empty query matches every
      // record, because find then returns 0.
      if (f.Name.find(query) != std::string::npos) out.push_back(f);
    }
    return out;
  }
  std::vector<indexer::FileInfo> FindDirectoriesByPartialPath(std::string_view partial) override {
    std::vector<indexer::FileInfo> out;
    for (const auto& f : records_) {
      // Compares the end of the text only and knows nothing of separators, so "elsewhere/Deep"
      // matches any folder record whose path ends in those characters. Files are left out.
      if (f.IsDir && f.Path.ends_with(partial)) out.push_back(f);
    }
    return out;
  }
  std::int64_t GetFileCount() override { return static_cast<std::int64_t>(records_.size()); }
  // Only counts. The object stays usable after Close, so a test can read closes until the
  // application is destroyed.
  void Close() override { ++closes; }

  indexer::ProgressReporter reporter;
  std::atomic<int> closes{0};
  std::mutex mu;
  std::string lastQuery;  // guarded by mu

 private:
  std::vector<indexer::FileInfo> records_;
  std::function<Status()> build_;
};

// Counts what the application asks of the watcher.
struct WatcherCalls {
  // Atomic because Start is called on the build's thread and Stop on the one that shuts the
  // application down.
  std::atomic<int> starts{0}, stops{0};
};
// Global, because the application makes and owns its watcher, out of a test's reach. Tests that
// compare the counts set both to 0 first, since earlier tests leave theirs behind.
WatcherCalls gWatcher;

class CountingWatcher : public IndexWatcher {
 public:
  Status Start() override {
    ++gWatcher.starts;
    return {};
  }
  void Stop() override { ++gWatcher.stops; }
};

std::unique_ptr<IndexWatcher> ListIndex::NewWatcher() { return std::make_unique<CountingWatcher>(); }

// Sets the path, the name and the folder flag; all other fields keep their defaults. The name is
// the last part of the path, so record("/data/report.txt") is found by a search for "report".
indexer::FileInfo record(const std::string& path, bool dir = false) {
  indexer::FileInfo f;
  f.Path = path;
  f.Name = fs::path(path).filename().string();
  f.IsDir = dir;
  return f;
}

// The icon the stand-in icon source draws for a path.
std::string iconOf(const std::string& path) { return "data:image/png;base64," + Base64Encode("48" + path); }

// The shell needs pages to serve, but the tests here post to the bridge themselves and never fetch
// one.
const platform::EmbeddedFile kPage[] = {{"index.html", "<!doctype html>"}};

// Each test gets its own folder tree and an application behind a real HTTP server on the loopback
// address. The members hotkey_, window_, launch_, lookupEnv_, previews_ and openApps_ are read by
// start(), so a test must change them before calling it. After stop() a test may start again: the
// configuration folder keeps its files, which is how a restart is tried out.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    config_ = home_ / ".local" / "share" / "quorvane";
    fs::create_directories(config_);
  }
  void TearDown() override { stop(); }

  // Starts the application in the browser shell over a ListIndex of `records`
  // whose build is `build`, or over `otherIndex`, or (withIndex false) none.
  void start(
      std::vector<indexer::FileInfo> records = {}, std::function<Status()> build = [] { return Status{}; },
      bool withIndex = true, std::function<std::unique_ptr<SearchIndex>()> otherIndex = nullptr) {
    Parts parts;
    if (otherIndex) {
      parts.newIndex = std::move(otherIndex);
    } else if (withIndex) {
      parts.newIndex = [this, records, build] {
        auto idx = std::make_unique<ListIndex>(records, build);
        // A borrowed pointer. The application owns the index, so index_ may be used from the end
        // of start() until stop() destroys the application, and not after that.
        index_ = idx.get();
        return idx;
      };
    }
    parts.configDir = [d = config_]() -> Expected<fs::path> { return d; };
    parts.homeDir = [h = home_]() -> Expected<fs::path> { return h; };
    // Every variable reads as empty, so the locale falls back to en-US whatever the machine is set
    // to.
    parts.localeEnv = [](const char*) { return std::string(); };
    iconcache::IconSource icons;
    // The handle carries the path as its icon and render puts the size in front of it, so the
    // picture's bytes tell which file and size were asked for. For /docs/a.txt at size 48 they are
    // "48/docs/a.txt", the text that iconOf encodes.
    icons.obtain = [](const fs::path& path, bool, int) -> Expected<platform::IconHandle> {
      return platform::IconHandle{path.string(), path.string()};
    };
    icons.render = [](const platform::IconHandle& h, int size) -> Expected<std::string> {
      return std::to_string(size) + h.icon;
    };
    parts.icons = std::make_shared<iconcache::IconCache>(icons);
    parts.hotkeySource = hotkey_;
    parts.launch = launch_;
    parts.lookupEnv = lookupEnv_;
    parts.previews = previews_;
    parts.openDesktopApps = openApps_;
    app_ = std::make_unique<App>(std::move(parts));
    // Port 0 lets the system choose a free one, so test runs side by side do not collide; Port()
    // tells which it was.
    shell_ = std::make_unique<platform::BrowserShell>(*app_, window_, kPage, 0);
    auto url = shell_->Start();
    ASSERT_TRUE(url.has_value()) << url.error().Text();
    // The address ends in "#token=" and the token. The marker is seven characters long, hence the
    // 7. Calls to the bridge are refused without this token.
    token_ = url->substr(url->find("#token=") + 7);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", shell_->Port());
  }
  void stop() {
    // Nothing to do when the application was never started or has been stopped already, so
    // TearDown can follow a test that calls stop() itself.
    if (!shell_) return;
    // The shell refers to *app_, so it has to be asked to quit, waited for and destroyed before
    // the application goes.
    shell_->RequestQuit();
    shell_->Wait();
    shell_.reset();
    app_.reset();
  }

  httplib::Result post(const std::string& path, const OrderedJson& body) {
    return client_->Post(path.c_str(), {{"Authorization", "Bearer " + token_}}, body.dump(), "application/json");
  }
  // The envelope of a bound call.
  OrderedJson call(const std::string& method, OrderedJson args = OrderedJson::array()) {
    auto res = post("/bridge/call", {{"method", method}, {"args", std::move(args)}});
    // A null result means that no HTTP answer came at all and is shown as -1. Any status but 200
    // fails the test here, since the bridge puts a method's own error into an envelope with status
    // 200.
    if (!res || res->status != 200) {
      ADD_FAILURE() << method << ": " << (res ? res->status : -1);
      return nullptr;
    }
    return OrderedJson::parse(res->body);
  }
  OrderedJson result(const std::string& method, OrderedJson args = OrderedJson::array()) {
    OrderedJson env = call(method, std::move(args));
    // Names the method and prints the envelope on an unexpected error, so that a test can read the
    // value without checking each call itself. Calls that should fail go through call() instead.
    EXPECT_FALSE(env.contains("error")) << method << ": " << env.dump();
    return env["result"];
  }
  OrderedJson shellOp(const std::string& op) { return OrderedJson::parse(post("/bridge/shell", {{"op", op}})->body); }
  // The records of a SearchFiles answer, as a page that holds no icon yet rebuilds
  // them: it asks for the icons of the answer's keys.
  OrderedJson searchFiles(OrderedJson args) {
    const OrderedJson answer = result("SearchFiles", std::move(args));
    return SearchAnswerRecords(answer, result("GetIcons", OrderedJson::array({answer["iconKeys"]})));
  }
  std::vector<std::string> names(const OrderedJson& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f["Name"].get<std::string>());
    return out;
  }
  bool ready() { return result("GetIndexStatus")["ready"].get<bool>(); }

  // Declared ahead of root_, which is made from it, and of app_ and shell_. Members are destroyed
  // in reverse order, so the folder is still there when the application ends.
  ScratchDir tmp_{"qv-app"};
  const fs::path root_ = tmp_.Path();
  fs::path home_, config_;
  // The desktop's answer for the hotkey; no test grabs the real desktop's key.
  hotkey::HotkeyManager::SourceOpener hotkey_ =
      [](std::stop_token) -> Expected<std::unique_ptr<platform::HotkeySource>> {
    // Fails at once and with words alone, not with ErrHotkeyTaken, so no notice is queued for the
    // page unless a test puts another opener here.
    return Fail("ctrl+space is already taken by another program");
  };
  platform::WindowOptions window_ = LauncherWindowOptions();
  std::optional<LaunchBackend> launch_;
  std::optional<LookupEnv> lookupEnv_;
  std::shared_ptr<FilePreviewer> previews_;
  std::function<Expected<std::unique_ptr<platform::DesktopApps>>(std::function<void()>)> openApps_;
  ListIndex* index_ = nullptr;
  std::unique_ptr<App> app_;
  std::unique_ptr<platform::BrowserShell> shell_;
  std::unique_ptr<httplib::Client> client_;
  std::string token_;
};

TEST_F(AppTest, AllBoundMethodsAreCallableAndAbsentPartsSaySo) {
  start();
  // The vectors are compared in order, so a name that is missing, added or moved makes the test
  // fail. This list has to change together with the bridge's.
  std::vector<std::string_view> want = {"SearchFiles",
                                        "GetIcons",
                                        "GetInstantResults",
                                        "GetIndexStatus",
                                        "AskAI",
                                        "ClearAIHistory",
                                        "RunClipboardAI",
                                        "ResolveWebQuery",
                                        "GetUserLocale",
                                        "GetClipboardItems",
                                        "PinClipboardItem",
                                        "UnpinClipboardItem",
                                        "DeleteClipboardItem",
                                        "ClearClipboardHistory",
                                        "ReorderPinnedClipboard",
                                        "RecordLaunch",
                                        "LaunchCommand",
                                        "RunAsAdministrator",
                                        "ShowFileProperties",
                                        "CheckQuickActionAvailability",
                                        "GetApplications",
                                        "LaunchApplication",
                                        "GetFilePreview",
                                        "BeginLogin",
                                        "GetAuthStatus",
                                        "RefreshAuth",
                                        "Logout",
                                        "GetUpdateStatus",
                                        "ToggleWindow",
                                        "IsVisible",
                                        "SetVisible",
                                        "TakeNotices"};
  EXPECT_EQ(BoundMethodNames(), want);

  struct Case {
    const char* method;
    const char* args;
    const char* want;  // the envelope
  };
  // This application has no clipboard, account, gateway client, launch backend or application
  // list, and each row states what the page then gets: an empty list, a default value, null or an
  // error text. The later rows send the wrong number or type of arguments. All rows run in order
  // against one application, so a row must not change what a later one reads.
  const Case cases[] = {
      {"GetInstantResults", R"(["2+2"])", R"({"result":[]})"},
      {"GetClipboardItems", R"([""])", R"({"result":[]})"},
      {"PinClipboardItem", R"(["id"])", R"({"error":"clipboard manager not available"})"},
      {"UnpinClipboardItem", R"(["id"])", R"({"error":"clipboard manager not available"})"},
      {"DeleteClipboardItem", R"(["id"])", R"({"error":"clipboard manager not available"})"},
      {"ClearClipboardHistory", "[]", R"({"result":null})"},
      {"ReorderPinnedClipboard", R"([["a","b"]])", R"({"result":null})"},
      {"ReorderPinnedClipboard", "[null]", R"({"result":null})"},
      {"AskAI", R"(["why?"])", R"({"error":"ai service not available"})"},
      {"ClearAIHistory", "[]", R"({"result":null})"},
      {"RunClipboardAI", R"(["id","explain"])", R"({"error":"clipboard manager not available"})"},
      {"GetUserLocale", "[]", R"({"result":"en-US"})"},
      {"ResolveWebQuery", R"(["rust docs",true])",
       R"({"result":{"query":"rust docs","url":"https://www.google.com/search?hl=en&q=rust+docs",)"
       R"("title":"Search results for \"rust docs\"","summary":"","confidence":0.0,"source":"google.com",)"
       R"("searchUrl":"https://www.google.com/search?hl=en&q=rust+docs","locale":"en-US","fromAI":false,)"
       R"("error":"web resolver unavailable"}})"},
      {"BeginLogin", "[]", R"({"error":"account sign-in not available"})"},
      {"GetAuthStatus", "[]",
       R"({"result":{"authenticated":false,"username":"","email":"","pending":false,"hasToken":false,"lastChecked":0}})"},
      {"RefreshAuth", "[]", R"({"error":"account sign-in not available"})"},
      {"Logout", "[]", R"({"result":null})"},
      {"GetUpdateStatus", "[]",
       R"({"result":{"currentVersion":"1.0.2","latestVersion":"1.0.2","downloadUrl":"","releaseNotes":null,)"
       R"("hasUpdate":false,"error":"update check not available"}})"},
      {"LaunchCommand", R"(["  ",null])", R"({"error":"command target is required"})"},
      {"IsVisible", "[]", R"({"result":true})"},
      {"GetApplications", "[]", R"({"result":[]})"},
      {"LaunchApplication", R"(["xterm.desktop",""])", R"({"error":"installed applications not available"})"},
      // Wrong calls from the page get a text, never a crash.
      {"SearchFiles", "[]", R"({"error":"SearchFiles: expected 1 argument, got 0"})"},
      {"SearchFiles", R"(["a","b"])", R"({"error":"SearchFiles: expected 1 argument, got 2"})"},
      {"SearchFiles", "[42]", R"({"error":"SearchFiles: argument 1 must be a string"})"},
      {"GetIcons", R"([["0123456789abcdef"]])", R"({"result":{}})"},
      {"GetIcons", R"(["0123456789abcdef"])", R"({"error":"GetIcons: argument 1 must be a list of strings"})"},
      {"SetVisible", R"(["yes"])", R"({"error":"SetVisible: argument 1 must be true or false"})"},
      {"ResolveWebQuery", R"(["q","true"])", R"({"error":"ResolveWebQuery: argument 2 must be true or false"})"},
      {"ReorderPinnedClipboard", R"([["a",1]])",
       R"({"error":"ReorderPinnedClipboard: argument 1 must be a list of strings"})"},
      {"CheckQuickActionAvailability", R"([["x"]])",
       R"({"error":"CheckQuickActionAvailability: argument 1 must be a list of objects"})"},
      {"LaunchCommand", R"(["x",{"a":1}])", R"({"error":"LaunchCommand: argument 2 must be a list of strings"})"},
  };
  for (const Case& c : cases) {
    // Compares the serialized text, so the order of the keys counts as well as their values.
    EXPECT_EQ(call(c.method, OrderedJson::parse(c.args)).dump(), c.want) << c.method << " " << c.args;
  }
  // An unknown method is answered by the HTTP status and not by an error envelope, which is why
  // call() cannot be used here.
  auto unknown = post("/bridge/call", {{"method", "DeleteEverything"}, {"args", OrderedJson::array()}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  // The method exists and the arguments are right; the missing Authorization header is the only
  // reason for the 401.
  auto noToken = client_->Post("/bridge/call", R"({"method":"IsVisible","args":[]})", "application/json");
  ASSERT_TRUE(noToken);
  EXPECT_EQ(noToken->status, 401);
}

TEST_F(AppTest, DesktopActionsReachTheirBackendsWithTheArgumentsAsSent) {
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> opened, properties;
  LaunchBackend backend;
  // The three backends only write down what they are given, so no program, browser or dialog is
  // opened. They refer to locals of this test, so launches must come from the test body.
  backend.start = [&](const std::vector<std::string>& argv) -> Status {
    started.push_back(argv);
    return {};
  };
  backend.open = [&](std::string_view target) -> Status {
    opened.emplace_back(target);
    return {};
  };
  backend.showProperties = [&](const std::string& path) -> Status {
    properties.push_back(path);
    return {};
  };
  launch_ = backend;
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  // What the host's lookup takes for a program: an execute bit, or on Windows a PATHEXT extension.
  const fs::path tool = bin / (HostPathStyle().IsWindows() ? "tool.exe" : "tool");
  // The file is looked up but never run; its name and its permissions are all that matters.
  std::ofstream(tool) << "#!/bin/sh\n";
  fs::permissions(tool, fs::perms::owner_all);
  std::ofstream(root_ / "notes.txt") << "first line\nsecond line\n";
  LookupEnv env;
  env.style = HostPathStyle();
  // PATH names only the test's own folder, so "tool" is found there and "missing-tool" nowhere,
  // whatever is installed on the machine.
  env.variable = [bin](const std::string& name) -> std::optional<std::string> {
    if (name == "PATH") return PathToUtf8(bin);
    if (name == "PATHEXT") return ".com;.exe";
    return std::nullopt;
  };
  lookupEnv_ = env;
  previews_ = std::make_shared<FilePreviewer>();
  start();

  // Blanks, shell characters and a leading dash have to arrive as separate, unchanged arguments:
  // nothing may pass them through a shell. The bare name is replaced by the full path found
  // through PATH.
  EXPECT_EQ(call("LaunchCommand", {"tool", {"a b", "$(touch x); `y`", "-rf"}}).dump(), R"({"result":null})");
  // A web address goes to open and not to start, with its ? and & as typed. The check of started
  // below therefore sees one entry only.
  EXPECT_EQ(call("LaunchCommand", {"https://example.com/?q=a&b", OrderedJson::array()}).dump(), R"({"result":null})");
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{PathToUtf8(tool), "a b", "$(touch x); `y`", "-rf"}}));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/?q=a&b"});

  EXPECT_EQ(call("ShowFileProperties", {(root_ / "notes.txt").string()}).dump(), R"({"result":null})");
  EXPECT_EQ(properties, std::vector<std::string>{(root_ / "notes.txt").string()});
  EXPECT_EQ(call("ShowFileProperties", {(root_ / "gone").string()})["error"],
            "file does not exist: " + (root_ / "gone").string());

  // Two actions in one request, one whose program is on the PATH and one whose is not. The answers
  // keep the order of the request, and an unavailable action has an empty path.
  const OrderedJson found =
      result("CheckQuickActionAvailability",
             {OrderedJson::array({{{"id", "t"}, {"targets", {"tool"}}, {"paths", OrderedJson::array()}},
                                  {{"id", "u"}, {"targets", {"missing-tool"}}, {"paths", OrderedJson::array()}}})});
  // The path is serialized as JSON on its own, since a Windows path has backslashes that must
  // appear escaped in the expected text.
  EXPECT_EQ(found.dump(), R"([{"id":"t","available":true,"resolvedPath":)" + OrderedJson(PathToUtf8(tool)).dump() +
                              R"(},{"id":"u","available":false,"resolvedPath":""}])");

  const OrderedJson preview = result("GetFilePreview", {(root_ / "notes.txt").string()});
  EXPECT_EQ(preview["type"], "text");
  EXPECT_NE(preview["text"].get<std::string>().find("second line"), std::string::npos);
}

// The desktop's applications as a test sets them; launches are recorded.
class FakeDesktopApps : public platform::DesktopApps {
 public:
  std::vector<platform::DesktopApp> List() override {
    std::lock_guard lock(mu);
    return apps;
  }
  Status Launch(const std::string& id, const std::string& action) override {
    std::lock_guard lock(mu);
    // Recorded before the failure below is returned, so a launch that fails is in the list too. An
    // action is appended after a #, as in firefox.desktop#private.
    launched.push_back(action.empty() ? id : id + "#" + action);
    if (id == "broken.desktop") return Fail("start broken.desktop: no such program");
    return {};
  }
  std::mutex mu;
  std::vector<platform::DesktopApp> apps;  // guarded by mu
  std::vector<std::string> launched;       // guarded by mu
};

TEST_F(AppTest, InstalledApplicationsCarryLaunchCountsAndIconsAndLaunchByTheirId) {
  const std::string file = HostPath("/usr/share/applications/firefox.desktop");
  auto fake = std::make_unique<FakeDesktopApps>();
  // Taken before ownership moves to the application, so that the test can still read what was
  // launched. It is valid as long as the application lives.
  FakeDesktopApps* apps = fake.get();
  // The second entry is an action of the first: the same id and file, with "private" as the action
  // and no program or keywords of its own.
  apps->apps = {
      {"firefox.desktop",
       "",
       "Firefox",
       "Firefox",
       "Web Browser",
       "Browse the web",
       {"internet", "www"},
       "firefox",
       file},
      {"firefox.desktop", "private", "New Private Window", "Firefox", "", "", {}, "", file},
  };
  std::function<void()> changed;
  // Moves the only instance out, so this opener is good for a single start. The callback is kept
  // so that the test can play the desktop whose list changes.
  openApps_ = [&](std::function<void()> onChange) -> Expected<std::unique_ptr<platform::DesktopApps>> {
    changed = std::move(onChange);
    return std::unique_ptr<platform::DesktopApps>(std::move(fake));
  };
  start();

  // An action is counted under the file followed by # and its name. Two launches under that key
  // give the action a count of 2, while the application's own stays 0.
  result("RecordLaunch", {file + "#private"});
  result("RecordLaunch", {file + "#private"});
  const OrderedJson list = result("GetApplications");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].dump(), R"({"id":"firefox.desktop","action":"","name":"Firefox","appName":"Firefox",)"
                            R"("genericName":"Web Browser","comment":"Browse the web","keywords":["internet","www"],)"
                            R"("executable":"firefox","path":)" +
                                OrderedJson(file).dump() + R"(,"launchKey":)" + OrderedJson(file).dump() +
                                R"(,"launchCount":0,"iconData":)" + OrderedJson(iconOf(file)).dump() + "}");
  EXPECT_EQ(list[1]["launchKey"], file + "#private");
  EXPECT_EQ(list[1]["launchCount"], 2);
  EXPECT_EQ(list[1]["iconData"], "") << "the page has its application's";

  EXPECT_EQ(call("LaunchApplication", {"firefox.desktop", ""}).dump(), R"({"result":null})");
  EXPECT_EQ(call("LaunchApplication", {"firefox.desktop", "private"}).dump(), R"({"result":null})");
  EXPECT_EQ(call("LaunchApplication", {"broken.desktop", ""}).dump(),
            R"({"error":"failed to launch broken.desktop: start broken.desktop: no such program"})");
  // An empty id is turned down by the application itself, so the desktop is not asked and the list
  // checked next has no fourth entry.
  EXPECT_EQ(call("LaunchApplication", {"", ""}).dump(), R"({"error":"application id is required"})");
  {
    std::lock_guard lock(apps->mu);
    EXPECT_EQ(apps->launched,
              (std::vector<std::string>{"firefox.desktop", "firefox.desktop#private", "broken.desktop"}));
  }

  // Opened before changed() is called, so that the stream is listening when the event comes. The
  // expected text is the greeting followed by this event alone.
  platform::testing::EventStream events(shell_->Port(), token_, "event: applications-updated");
  ASSERT_TRUE(changed);
  changed();
  EXPECT_EQ(events.Wait(), ": connected\n\nevent: applications-updated\ndata: null\n\n");
}

TEST_F(AppTest, StartupReportsProgressAndTheBuildMakesTheIndexReady) {
  LogCapture logs;
  // The build waits for this promise, which holds the application in its first state for as long
  // as the checks need it.
  std::promise<void> release;
  // Shared, because the lambda goes into a std::function, which must be copyable, and a plain
  // future can only be moved.
  auto released = release.get_future().share();
  start({record("/data/report.txt"), record("/data/notes.md")}, [released] {
    released.wait();
    return Status{};
  });
  // The count is 2 although the build has not ended, because ListIndex counts the records it was
  // given. Only ready tells whether the build is done.
  OrderedJson status = result("GetIndexStatus");
  EXPECT_EQ(status.dump(), R"({"ready":false,"count":2,"progress":{"phase":"scan","message":"Preparing index...",)"
                           R"("current":0,"total":0,"determinate":false}})");
  release.set_value();
  // ListIndex sends no report of its own, so readiness comes from the end of the application's
  // build task here.
  ASSERT_TRUE(Eventually([&] { return ready(); }));
  EXPECT_TRUE(Eventually([&] { return logs.Has("✓ Index built successfully! 2 files indexed"); }));

  // The index's own reports move readiness: a new scan from 0 clears it, a
  // determinate finalize sets it, a failed (indeterminate) finalize leaves it.
  index_->reporter({"finalize", "boom", 0, 0, false});
  EXPECT_TRUE(ready());
  index_->reporter({"scan", "", 0, 0, false});
  EXPECT_FALSE(ready());
  // With Current at 5 the report does not begin a scan, so it leaves the flag as it is: still
  // false from the report before.
  index_->reporter({"scan", "", 5, 0, false});
  EXPECT_FALSE(ready());
  index_->reporter({"finalize", "Index ready (2 entries)", 2, 2, true});
  EXPECT_TRUE(ready());
  // The status returns the last report whole, with its message and both numbers, so a page opened
  // late sees what one that followed the events has seen.
  EXPECT_EQ(result("GetIndexStatus")["progress"].dump(),
            R"j({"phase":"finalize","message":"Index ready (2 entries)","current":2,"total":2,"determinate":true})j");
}

TEST_F(AppTest, FailedBuildsTellTheUserAndNeverBecomeReady) {
  struct Case {
    std::function<Status()> build;  // nullptr: a FileIndex without build pipeline
    std::string message;
    std::string logLine;
  };
  // Each row gives the result of a build, the message the page must get and one line the log must
  // hold. Wrapped errors have to be recognised by what they wrap, so the texts around them are
  // chosen to say nothing useful.
  const Case cases[] = {
      // Known by identity, whatever the words around it.
      {[]() -> Status { return Fail("scan", Error::Wrap("open volume", platform::ErrAccessDenied)); },
       "Access Denied. Please right-click the app and select 'Run as administrator'",
       "⚠ Access Denied - Administrator privileges required"},
      // Words alone are not the identity: another language, or a file of that name.
      {[]() -> Status { return Fail("open C:\\access is denied.txt: no such file"); },
       "Indexing failed: open C:\\access is denied.txt: no such file",
       "Error building index: open C:\\access is denied.txt: no such file"},
      {[]() -> Status { return Fail("walk failed", Error("disk on fire")); },
       "Indexing failed: walk failed: disk on fire", "Error building index: walk failed: disk on fire"},
      {nullptr, "Indexing failed: no index build pipeline is available",
       "Error building index: no index build pipeline is available"},
      {[]() -> Status { return Fail("open /gone", platform::ErrVolumeRootMissing); },
       "Indexing failed: open /gone: folder does not exist", platform::IndexTexts().rootMissingHints.front()},
  };
  for (const Case& c : cases) {
    // A new capture for each round, so that a line from an earlier case cannot satisfy a later
    // one.
    LogCapture logs;
    if (c.build) {
      start({record("/x")}, c.build);
    } else {
      // ListIndex cannot run an empty build function. This index has no scan source instead and
      // reports the missing pipeline by itself.
      start({}, nullptr, true, [] {
        return std::make_unique<FileIndexPart>(
            std::make_unique<indexer::VolumeIndex>(indexer::PathStyle::Posix(), nullptr, indexer::VolumeSources{}));
      });
    }
    // The start stores a scan report, so a finalize can only come from the failed build. The log
    // lines are written before that report, which is why they need no waiting of their own below.
    ASSERT_TRUE(Eventually([&] { return result("GetIndexStatus")["progress"]["phase"] == "finalize"; })) << c.message;
    OrderedJson status = result("GetIndexStatus");
    EXPECT_EQ(status["ready"], false);
    EXPECT_EQ(status["progress"]["message"], c.message);
    EXPECT_EQ(status["progress"]["determinate"], false);
    EXPECT_TRUE(logs.Has(c.logLine)) << c.logLine;
    // Must come before the next round's start(), which would otherwise replace the members of an
    // application that is still running.
    stop();
  }
}

TEST_F(AppTest, WithoutIndexSearchesAreEmptyAndStatusCountsNothing) {
  start({}, nullptr, /*withIndex=*/false);
  EXPECT_EQ(searchFiles({"report"}), OrderedJson::array());
  // The folder exists and holds the test's home, yet without an index a path query lists nothing
  // either.
  EXPECT_EQ(searchFiles({root_.string()}), OrderedJson::array());
  OrderedJson status = result("GetIndexStatus");
  EXPECT_EQ(status["ready"], false);
  EXPECT_EQ(status["count"], 0);
}

TEST_F(AppTest, StartMakesAnOpenConfigFolderPrivateAndNewStateIsPrivate) {
  // Amounts to mode 0644, and the folder's permissions below to 0755: other local users can read
  // both until the application starts.
  const auto open = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  std::ofstream(config_ / "clipboard_history.json") << "[]";
  fs::permissions(config_ / "clipboard_history.json", open);
  fs::permissions(config_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  start();
  EXPECT_TRUE(IsOwnerOnlyFolder(config_));
  EXPECT_TRUE(IsOwnerOnlyFile(config_ / "clipboard_history.json"));

  result("RecordLaunch", {HostPath("/srv/report.txt")});
  // The statistics may be written after the call has returned, so the file is waited for before
  // its permissions are looked at.
  ASSERT_TRUE(Eventually([&] { return fs::exists(config_ / kLaunchStatsFileName); }));
  EXPECT_TRUE(IsOwnerOnlyFile(config_ / kLaunchStatsFileName));

  // The error comes from the launch statistics, which take absolute paths only; the bridge passes
  // it on as text.
  EXPECT_EQ(call("RecordLaunch", {"relative/report.txt"}).dump(), R"({"error":"launch path is not absolute"})");
}

TEST(BoundQuery, CutsAtTheByteAndWordBoundsBetweenCharacters) {
  std::string words32, words33;
  for (int i = 0; i < 33; ++i) {
    // Two blanks follow each word, so a count of single separators would see about twice as many
    // words as there are. words32 is the beginning of words33, trailing blanks included.
    if (i < 32) words32 += "w" + std::to_string(i) + "  ";
    words33 += "w" + std::to_string(i) + "  ";
  }
  struct Case {
    std::string query;
    std::string want;
  };
  // With 33 words the cut falls right before the last one, which leaves words32 and its blanks. At
  // the byte bound of 4096, 4095 letters and the two bytes of é make 4097; cutting at 4096 would
  // split the é, so it goes as a whole and 4095 bytes remain. The row of blanks shows that the
  // byte bound also holds where there are no words.
  const Case cases[] = {
      {"report", "report"},
      {"", ""},
      {words32, words32},
      {words33, words32},
      {std::string(kMaxQueryBytes, 'a'), std::string(kMaxQueryBytes, 'a')},
      {std::string(kMaxQueryBytes + 1, 'a'), std::string(kMaxQueryBytes, 'a')},
      {std::string(kMaxQueryBytes - 1, 'a') + "é", std::string(kMaxQueryBytes - 1, 'a')},
      {std::string(kMaxQueryBytes * 2, ' '), std::string(kMaxQueryBytes, ' ')},
  };
  // Only the first 40 bytes of a query go into the message, since several of them are thousands of
  // bytes long.
  for (const Case& c : cases) EXPECT_EQ(boundQuery(c.query), c.want) << c.query.substr(0, 40);
}

TEST_F(AppTest, AHugeQueryIsSearchedCutAndTheCutLogged) {
  start({record("/srv/report.txt")});
  LogCapture logs;
  // "report " has 7 bytes and the tail 1048576, together the 1048583 that the log line names.
  const std::string huge = "report " + std::string(size_t{1} << 20, 'x');
  EXPECT_TRUE(app_->SearchFiles(huge).empty());
  {
    std::lock_guard lock(index_->mu);
    // Shows that the cut is made before the index is asked: what arrived is the first 4096 bytes
    // and nothing of the rest.
    EXPECT_EQ(index_->lastQuery, huge.substr(0, kMaxQueryBytes));
  }
  EXPECT_TRUE(logs.Has("[search] query cut from 1048583 to 4096 bytes"));
  EXPECT_EQ(names(OrderedJson(app_->SearchFiles("report"))), std::vector<std::string>{"report.txt"});
}

TEST_F(AppTest, TheIndexersFileIndexAnswersThroughTheBridge) {
  // As a scan of the volume reads them: each entry below its parent's reference.
  std::vector<indexer::FileEntry> entries;
  for (const auto& [name, parent, dir] :
       std::vector<std::tuple<std::string, std::uint64_t, bool>>{{"srv", 0, true},
                                                                 {"Projects", 1, true},
                                                                 {"budget.xlsx", 2, false},
                                                                 {"report-final.txt", 2, false},
                                                                 {"old", 1, true},
                                                                 {"report.txt", 5, false}}) {
    // An entry's reference is its position counted from 1, so srv is 1, Projects 2 and old 5.
    // report.txt names parent 5, and old names parent 1, which gives /srv/old/report.txt. The rows
    // must therefore keep their order, or the parents point elsewhere.
    entries.push_back({name, entries.size() + 1, parent, dir ? indexer::kAttributeDirectory : 0, 0});
  }
  indexer::VolumeSources sources;
  sources.scan = [entries]() -> Expected<indexer::VolumeScan> { return indexer::VolumeScan{entries, std::nullopt}; };
  start({}, nullptr, true, [sources] {
    // The path style is the host's, so the paths the index puts together can be compared with
    // HostPath on Windows too.
    return std::make_unique<FileIndexPart>(std::make_unique<indexer::VolumeIndex>(HostPathStyle(), nullptr, sources));
  });
  ASSERT_TRUE(Eventually([&] { return ready(); }));
  EXPECT_EQ(result("GetIndexStatus")["count"], 6);
  OrderedJson found = searchFiles({"report"});
  ASSERT_EQ(found.size(), 2u);
  result("RecordLaunch", {HostPath("/srv/old/report.txt")});
  // A single launch is enough to put this file ahead of report-final.txt, which has none.
  EXPECT_EQ(searchFiles({"report"})[0]["Path"], HostPath("/srv/old/report.txt"));
  // The test's home holds no folder of this name, so the answer comes from the index's own match.
  EXPECT_EQ(app_->findMatchingPath("Projects"), HostPath("/srv/Projects"));
}

TEST_F(AppTest, StatusBeforeAnyReportHasOnlyReadyAndCount) {
  // Startup is never called, so no report is stored and no index exists: the status has no
  // progress key and counts 0.
  App app(Parts{});
  EXPECT_EQ(app.GetIndexStatus().dump(), R"({"ready":false,"count":0})");
}

TEST_F(AppTest, LaunchesReorderRankedResultsAndSurviveARestart) {
  std::vector<indexer::FileInfo> records;
  for (const char* n : {"report-1.txt", "report-2.txt", "report-3.txt", "report-4.txt", "report-5.txt"}) {
    records.push_back(record(HostPath("/docs/" + std::string(n))));
  }
  // The same records serve both runs, so any difference in the order after the restart must come
  // from the launch counts.
  start(records);
  ASSERT_TRUE(Eventually([&] { return ready(); }));
  EXPECT_EQ(names(searchFiles({"report"})),
            (std::vector<std::string>{"report-1.txt", "report-2.txt", "report-3.txt", "report-4.txt", "report-5.txt"}));
  // Five launches for report-3.txt against two for report-5.txt below, far enough apart that the
  // order rests on the counts.
  for (int i = 0; i < 5; ++i) result("RecordLaunch", {HostPath("/docs/report-3.txt")});
  // Sent with blanks around the path, which are trimmed before counting. This launch and the next
  // thus fall on one key and make 2.
  OrderedJson rec = result("RecordLaunch", {" " + HostPath("/docs/report-5.txt") + " "});
  EXPECT_EQ(rec["path"], HostPath("/docs/report-5.txt"));
  EXPECT_EQ(rec["launchCount"], 1);
  result("RecordLaunch", {HostPath("/docs/report-5.txt")});

  OrderedJson found = searchFiles({"report"});
  // report-3 has five launches and report-5 two; the three without any follow in the order the
  // index gave them.
  EXPECT_EQ(names(found),
            (std::vector<std::string>{"report-3.txt", "report-5.txt", "report-1.txt", "report-2.txt", "report-4.txt"}));
  EXPECT_EQ(found[0]["LaunchCount"], 5);
  EXPECT_EQ(found[0]["IconData"], iconOf(HostPath("/docs/report-3.txt")));
  EXPECT_EQ(found[2]["LaunchCount"], 0);
  std::vector<std::string> keys;
  for (auto& [k, v] : found[0].items()) keys.push_back(k);
  // The record is compared key by key and in order, with the two launch fields at the end, after
  // those of the index.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"Path", "Name", "IsDir", "Size", "ModTime", "Attributes", "IconPath", "IconData",
                                      "FileReference", "ParentReference", "LaunchCount", "LastLaunched"}));

  // The next start uses the same configuration folder, so the counts must come back from the file
  // this run leaves there.
  stop();
  start(records);
  ASSERT_TRUE(Eventually([&] { return ready(); }));
  EXPECT_EQ(names(searchFiles({"report"}))[0], "report-3.txt");
}

TEST_F(AppTest, ShutdownRunsOnceInOrderAndSavesLaunchStatistics) {
  LogCapture logs;
  start({record(HostPath("/x"))});
  ASSERT_TRUE(Eventually([&] { return ready(); }));
  result("RecordLaunch", {HostPath("/x")});
  // Wait blocks until the shell has quit, so it runs on another thread while this one sends the
  // request that ends it.
  auto waiting = std::async(std::launch::async, [&] { shell_->Wait(); });
  EXPECT_EQ(shellOp("Quit").dump(), R"({"result":null})");
  waiting.get();
  // Shutdown closes the index but does not destroy it, so the pointer may still be read here.
  EXPECT_EQ(index_->closes, 1);
  EXPECT_TRUE(fs::exists(config_ / "launch_stats.json"));

  auto lines = logs.Lines();
  auto from = std::find(lines.begin(), lines.end(), "Starting graceful shutdown...");
  ASSERT_NE(from, lines.end());
  // Compared up to the end of the log, so one additional line after the first fails the test. The
  // clipboard adds none, as this application has no clipboard history.
  EXPECT_EQ(
      std::vector<std::string>(from, lines.end()),
      (std::vector<std::string>{"Starting graceful shutdown...", "Stopping file watcher...", "Saving index cache...",
                                "Index cache saved and closed", "Graceful shutdown complete"}));
  size_t before = logs.Lines().size();
  // A direct second call must do nothing at all: no new log line and no second Close.
  app_->Shutdown();
  EXPECT_EQ(logs.Lines().size(), before);
  EXPECT_EQ(index_->closes, 1);
}

TEST_F(AppTest, ABuildEndingAfterShutdownNeitherClosesTheIndexUnderItNorStartsTheWatcher) {
  LogCapture logs;
  gWatcher.starts = gWatcher.stops = 0;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The build cannot end before the promise is set, which puts the shutdown below reliably ahead
  // of it.
  start({record("/x")}, [released] {
    released.wait();
    return Status{};
  });
  // Called directly and not through the shell, so that the application object and its blocked
  // build task outlive the call. The index has to stay open while the build may still use it.
  app_->Shutdown();
  EXPECT_TRUE(logs.Has("Index build still running; the index closes with the process"));
  EXPECT_EQ(index_->closes, 0);
  // Only now can the build return; it then finds the shutdown already under way and ends without
  // touching the index or the watcher.
  release.set_value();
  stop();  // joins the build task
  EXPECT_EQ(gWatcher.starts, 0);
  // Shutdown stops the watcher whether or not it was ever started, so one stop stands against no
  // start.
  EXPECT_EQ(gWatcher.stops, 1);
  EXPECT_FALSE(logs.Has("✓ Index built successfully! 1 files indexed"));
}

TEST_F(AppTest, ABuiltIndexStartsItsWatcherAndShutdownStopsIt) {
  LogCapture logs;
  gWatcher.starts = gWatcher.stops = 0;
  start({record("/x")});
  // This line is written after Start has succeeded. Readiness would be too early a sign, because
  // it is set before the watcher is started.
  ASSERT_TRUE(Eventually([&] { return logs.Has(platform::IndexTexts().watcherRunning); }));
  stop();
  EXPECT_EQ(gWatcher.starts, 1);
  EXPECT_EQ(gWatcher.stops, 1);
  EXPECT_TRUE(logs.Has("Stopping file watcher..."));
}

TEST_F(AppTest, ToggleWindowHidesQuietlyAndShowsWithEventAndTopmostTwice) {
  LogCapture logs;
  start();
  // Opened before the toggles. Wait returns what has come up to the awaited event, so any other
  // event sent before it would spoil the comparison.
  platform::testing::EventStream events(shell_->Port(), token_, "hotkey-show");

  result("ToggleWindow");  // visible at start: hides, no event
  EXPECT_EQ(result("IsVisible"), false);
  // SetVisible changes only what the application believes, so these two calls leave no entry in
  // the shell's log below.
  result("SetVisible", {true});   // the page says it showed the window itself…
  result("SetVisible", {false});  // …and hid it again
  result("ToggleWindow");         // so the hotkey shows it
  EXPECT_EQ(events.Wait(), ": connected\n\nevent: hotkey-show\ndata: null\n\n");
  EXPECT_EQ(result("IsVisible"), true);

  // The last entry is the repeated topmost call, which comes 100 ms after the first, so the log is
  // polled until it has all four.
  ASSERT_TRUE(Eventually([&] { return shellOp("ShellLog")["result"].size() == 4; }));
  EXPECT_EQ(shellOp("ShellLog")["result"].dump(),
            R"([{"op":"WindowHide","args":[]},{"op":"WindowShow","args":[]},)"
            R"({"op":"WindowSetAlwaysOnTop","args":[true]},{"op":"WindowSetAlwaysOnTop","args":[true]}])");
  EXPECT_TRUE(logs.Has("Hiding window via hotkey"));
  EXPECT_TRUE(logs.Has("Showing window via hotkey"));
}

// Started at login the window stays hidden, and the first hotkey press shows it.
TEST_F(AppTest, AWindowOpenedHiddenIsShownByTheFirstToggle) {
  // The shell opens its window from this option, and Startup takes the first visibility from the
  // shell's window state. Setting it before start() is all that is needed.
  window_.startHidden = true;
  start();
  EXPECT_EQ(result("IsVisible"), false);
  EXPECT_EQ(shellOp("WindowGetState")["result"]["visible"], false);
  platform::testing::EventStream events(shell_->Port(), token_, "hotkey-show");
  // The application believes the window hidden, so a single press shows it. Had it assumed a
  // visible window, this press would only have hidden it again.
  result("ToggleWindow");
  EXPECT_EQ(events.Wait(), ": connected\n\nevent: hotkey-show\ndata: null\n\n");
  EXPECT_EQ(result("IsVisible"), true);
  EXPECT_EQ(shellOp("WindowGetState")["result"]["visible"], true);
}

// A second start of the program shows the window even when it is already shown (it
// may be buried under other windows); it never hides it the way the hotkey does.
TEST_F(AppTest, ShowWindowShowsAndRaisesWhetherVisibleOrNot) {
  start();
  app_->ShowWindow();
  app_->ShowWindow();
  EXPECT_EQ(result("IsVisible"), true);
  // Each ShowWindow leaves three entries, one show and two topmost calls, so two of them make six.
  // The repeats come later from threads of their own, hence the polling.
  ASSERT_TRUE(Eventually([&] { return shellOp("ShellLog")["result"].size() == 6; }));
  const OrderedJson log = shellOp("ShellLog")["result"];
  int shows = 0;
  for (const auto& entry : log) {
    EXPECT_NE(entry["op"], "WindowHide");
    // Counted and not compared in order, since the delayed topmost call of the first show may fall
    // before or after the second show.
    shows += entry["op"] == "WindowShow" ? 1 : 0;
  }
  EXPECT_EQ(shows, 2);
}

TEST_F(AppTest, ProgressReportsReachTheEventStream) {
  start({record("/x")});
  // Waiting for readiness first keeps the reports of the start itself off the stream opened next.
  ASSERT_TRUE(Eventually([&] { return ready(); }));
  platform::testing::EventStream events(shell_->Port(), token_, "determinate\":true}");
  // The empty message does not appear in the event's JSON, while numbers and flags do.
  index_->reporter({"cache_load", "", 3, 10, true});
  EXPECT_EQ(events.Wait(),
            ": connected\n\nevent: index-progress\n"
            "data: {\"phase\":\"cache_load\",\"current\":3,\"total\":10,\"determinate\":true}\n\n");
}

TEST_F(AppTest, HotkeyThatCannotBeTakenLeavesTheRestRunning) {
  LogCapture logs;
  start({record("/x")});
  // The registration runs in the background, so its lines may come after start() has returned.
  EXPECT_TRUE(Eventually([&] {
    return logs.Has("Warning: Failed to register global hotkey: ctrl+space is already taken by another program");
  }));
  EXPECT_TRUE(Eventually([&] { return logs.Has("You can still use the app, but Ctrl+Space won't work"); }));
  ASSERT_TRUE(Eventually([&] { return ready(); }));
  // The page's own call still toggles the window, which is visible at the start and is therefore
  // hidden.
  result("ToggleWindow");
  EXPECT_EQ(shellOp("WindowGetState")["result"]["visible"], false);
  // A failure other than a taken key is the log's business only.
  EXPECT_EQ(result("TakeNotices"), OrderedJson::array());
}

// When another program holds the key, the page is told once, with the key's name.
TEST_F(AppTest, ATakenHotkeyIsToldToThePageOnce) {
  // The identity inside the error is what makes the application queue a notice; the fixture's own
  // opener fails with words alone and causes none.
  hotkey_ = [](std::stop_token) -> Expected<std::unique_ptr<platform::HotkeySource>> {
    return Fail("ctrl+space", platform::ErrHotkeyTaken);
  };
  start({record("/x")});
  OrderedJson notices;
  // Asking empties the list, so the polling call itself has to keep the answer: a second request
  // after the successful one would find nothing.
  ASSERT_TRUE(Eventually([&] { return !(notices = result("TakeNotices")).empty(); }));
  ASSERT_EQ(notices.size(), 1u) << notices.dump();
  EXPECT_EQ(notices[0], platform::HotkeyTakenNotice());
  EXPECT_NE(notices[0].get<std::string>().find("Ctrl+Space is taken by another program"), std::string::npos);
  // The notice was handed out above, so a page that asks again, or a second page, gets an empty
  // list.
  EXPECT_EQ(result("TakeNotices"), OrderedJson::array());
}

// A desktop that never answers for the hotkey (a stuck portal) holds up neither the
// start nor the shutdown: the page is served and searches while the registration
// still waits, and stopping gives the registration up.
TEST_F(AppTest, ADesktopThatNeverAnswersForTheHotkeyHoldsUpNeitherStartNorStop) {
  struct Desktop {
    std::mutex mu;
    std::condition_variable_any changed;
    bool asked = false, answered = false, gaveUp = false;
  };
  // Shared by the test and the opener, which runs on a thread of the hotkey's; the shared pointer
  // keeps the state alive for whichever of them ends last.
  auto desktop = std::make_shared<Desktop>();
  hotkey_ = [desktop](std::stop_token stop) -> Expected<std::unique_ptr<platform::HotkeySource>> {
    std::unique_lock lock(desktop->mu);
    desktop->asked = true;
    desktop->changed.notify_all();
    // Bounded only so that a start that waits for it fails instead of hanging.
    desktop->changed.wait_for(lock, stop, std::chrono::seconds(30), [] { return false; });
    // The wait's predicate is always false, so only a stop request or the time limit ends it, and
    // this tells the two apart.
    desktop->gaveUp = stop.stop_requested();
    desktop->answered = true;
    return Fail("the global shortcuts portal did not open a session");
  };
  LogCapture logs;
  start({record("/x")});
  {
    std::unique_lock lock(desktop->mu);
    EXPECT_FALSE(desktop->answered) << "the start waited for the desktop's answer";
  }
  // The index becomes ready while the opener is still waiting, so the rest of the start does not
  // depend on the desktop's answer.
  ASSERT_TRUE(Eventually([&] { return ready(); }));
  {
    std::unique_lock lock(desktop->mu);
    // The request has to be under way before the application stops, or there would be no
    // registration to give up.
    ASSERT_TRUE(desktop->changed.wait_for(lock, std::chrono::seconds(30), [&] { return desktop->asked; }));
  }
  stop();
  std::unique_lock lock(desktop->mu);
  // The application's destructor ends the hotkey's threads before it returns, so the opener has
  // left its wait and the value is final.
  EXPECT_TRUE(desktop->gaveUp);
  // A registration given up because the application ends is not a failure, and must not be logged
  // as one.
  for (const std::string& line : logs.Lines())
    EXPECT_EQ(line.find("Failed to register global hotkey"), std::string::npos);
}

TEST_F(AppTest, NoConfigFolderStillStartsTheIndexBuild) {
  Parts parts;
  parts.newIndex = [] {
    return std::make_unique<ListIndex>(std::vector<indexer::FileInfo>{record("/x")}, [] { return Status{}; });
  };
  // Everything that needs the folder fails: the launch statistics and the clipboard history when
  // loading and when saving. Each has to cope by itself, and the index build must not notice.
  parts.configDir = []() -> Expected<fs::path> { return Fail("home directory not found"); };
  // The clipboard cannot be watched either, so the manager exists with neither a file nor a
  // source.
  parts.newClipboard = [](std::vector<clipboard::Option> options) {
    options.push_back(clipboard::WithClipboardSource(
        []() -> Expected<std::unique_ptr<platform::ClipboardSource>> { return Fail("no X display"); }));
    return clipboard::NewManager(std::move(options));
  };
  LogCapture logs;
  // Built by hand, because the fixture's start() always supplies a configuration folder.
  App app(std::move(parts));
  platform::BrowserShell shell(app, LauncherWindowOptions(), kPage, 0);
  ASSERT_TRUE(shell.Start().has_value());
  EXPECT_TRUE(Eventually([&] { return app.GetIndexStatus()["ready"].get<bool>(); }));
  EXPECT_TRUE(logs.Has("Failed to resolve launch stats path: home directory not found"));
  shell.RequestQuit();
  shell.Wait();
  EXPECT_TRUE(logs.Has("Failed to persist launch stats during shutdown: home directory not found"));
  // The history starts empty and its saves are skipped without a word.
  EXPECT_TRUE(logs.Has("Warning: failed to get config dir for clipboard: home directory not found"));
  EXPECT_TRUE(logs.Has("Saving clipboard history..."));
  // Without a folder neither the debounced save nor the one at shutdown is attempted, so there is
  // no failed save to report.
  for (const std::string& line : logs.Lines()) EXPECT_EQ(line.find("Failed to save clipboard"), std::string::npos);
}

// Path queries list real folders.
class PathQueryTest : public AppTest {
 protected:
  void SetUp() override {
    // Creates home_ and config_, which the folders below and start() depend on.
    AppTest::SetUp();
    tree_ = root_ / "tree";
    for (const char* d : {"tree/Projects/alpha", "home/Documents/Work/inner", "tree/big"}) {
      fs::create_directories(root_ / d);
    }
    std::ofstream(tree_ / "Projects" / "alpha" / "readme.md") << "# alpha";
    // The extension is in capitals, and the file must still get the pdf icon.
    std::ofstream(tree_ / "Projects" / "alpha" / "report.PDF") << "%PDF";
    std::ofstream(tree_ / "Projects" / "notes.txt") << "12345";
    std::ofstream(home_ / "Documents" / "Work" / "plan.txt") << "plan";
    // 150 files, more than the 100 a listing may hold. The numbers are padded to three digits, so
    // that the order by name is also the order of counting.
    for (int i = 0; i < 150; ++i) std::ofstream(tree_ / "big" / fmt::format("f{:03}.txt", i)) << i;
    // MinGW's library makes no symbolic links on Windows; there is no link to skip there.
    std::error_code linked;
    // The target is missing on purpose: a listing has to pass over an entry that leads nowhere.
    // The overload with an error code reports a failure instead of throwing.
    fs::create_symlink("does-not-exist", tree_ / "Projects" / "dangling", linked);
#ifndef _WIN32
    ASSERT_FALSE(linked) << linked.message();
#endif
    // The index knows one folder that does not exist on disk, for the test in which a path can be
    // completed by the index alone. Its position below root_ is never searched as a base.
    start({record(PathToUtf8(root_ / "elsewhere" / "Deep"), true)});
  }
  fs::path tree_;
};

TEST(IsPathQuery, DrivesSchemesAndSeparators) {
  struct Case {
    const char* query;
    bool want;
  };
  // A separator is needed, so "C:" alone is no path. A word before the colon, as in "note:a/b" or
  // a web address, reads as a scheme and not as a path. That does not apply when the colon has a
  // blank, a tab or a slash somewhere before it, or nothing at all. A single letter with a
  // separator after the colon is a drive.
  const Case cases[] = {
      {"C:\\", true},
      {"c:/", true},
      {"C:", false},
      {"note:a/b", false},
      {"my note: a/b", true},
      {"docs\\report", true},
      {"report", false},
      {"https://x.org/a", false},
      {"/home/a", true},
      {"a/b:c", true},
      {":/x", true},
      {"tab\tx:/y", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isPathQuery(c.query), c.want) << c.query;
}

TEST_F(PathQueryTest, ListsTheFolderByNameWithStatusAndIcons) {
  // Projects/./alpha/../ comes down to Projects. The paths in the answer are built on this shorter
  // form and not on the text as typed.
  OrderedJson listing = searchFiles({(tree_ / "Projects" / "." / "alpha" / ".." / "").string()});
  EXPECT_EQ(names(listing), (std::vector<std::string>{"alpha", "notes.txt"}));  // the dangling link is skipped
  EXPECT_EQ(listing[0]["Path"], (tree_ / "Projects" / "alpha").string());
  EXPECT_EQ(listing[0]["IsDir"], true);
  EXPECT_EQ(listing[0]["IconPath"], "folder");
  EXPECT_EQ(listing[0]["IconData"], "");
  // notes.txt holds the five characters 12345.
  EXPECT_EQ(listing[1]["Size"], 5);
  EXPECT_EQ(listing[1]["IconPath"], "file");
  EXPECT_EQ(listing[1]["IconData"], iconOf((tree_ / "Projects" / "notes.txt").string()));
  auto mtime = listing[1]["ModTime"].get<std::int64_t>();
  auto now = indexer::FileTimeFromUnix(std::time(nullptr));
  // Times are counted in steps of 100 nanoseconds, ten million to the second, so the file must
  // have been written within ten minutes of now. A value left in Unix seconds would be far outside
  // that.
  EXPECT_LT(std::abs(now - mtime), 600LL * 10000000);

  OrderedJson alpha = searchFiles({(tree_ / "Projects" / "alpha").string()});
  EXPECT_EQ(names(alpha), (std::vector<std::string>{"readme.md", "report.PDF"}));
  EXPECT_EQ(alpha[1]["IconPath"], "pdf");
  EXPECT_EQ(alpha[1]["IconData"], "");  // documents draw their glyph
}

TEST_F(PathQueryTest, FilesAndUnknownPathsListNothing) {
  // The file exists, but only a folder can be listed. The path below it is found neither on disk
  // nor in the index.
  EXPECT_EQ(searchFiles({(tree_ / "Projects" / "notes.txt").string()}), OrderedJson::array());
  EXPECT_EQ(searchFiles({(tree_ / "nothing" / "here").string()}), OrderedJson::array());
}

TEST_F(PathQueryTest, ListingsStopAtOneHundredAndKeepTheirOrderAfterLaunches) {
  // f120 lies behind the first hundred names. If launches reordered a listing, as they do search
  // results, it would move into the answer checked below.
  result("RecordLaunch", {(tree_ / "big" / "f120.txt").string()});
  OrderedJson big = searchFiles({(tree_ / "big").string() + "/"});
  ASSERT_EQ(big.size(), 100u);
  EXPECT_EQ(big[0]["Name"], "f000.txt");
  EXPECT_EQ(big[99]["Name"], "f099.txt");
  // f050 lies within the hundred, so its count must show while its place stays the same.
  result("RecordLaunch", {(tree_ / "big" / "f050.txt").string()});
  OrderedJson again = searchFiles({(tree_ / "big").string()});
  EXPECT_EQ(again[50]["Name"], "f050.txt");
  EXPECT_EQ(again[50]["LaunchCount"], 1);
}

// Typed paths are UTF-8 whatever the system's code page: a folder named outside
// ASCII is listed, and found below home.
TEST_F(PathQueryTest, NamesOutsideAsciiAreListedAndCompleted) {
  // Written as UTF-8 bytes, so that the names do not depend on the encoding the compiler assumes
  // for this source.
  const std::string folder = "\xc3\x84rger \xe6\x96\x87", file = "\xc3\xa4.txt";
  fs::create_directories(home_ / "Documents" / PathFromUtf8(folder));
  // The path is put together from converted parts, because a path made straight from these bytes
  // would be read in the system's code page on Windows.
  std::ofstream(home_ / "Documents" / PathFromUtf8(folder) / PathFromUtf8(file)) << "x";
  const fs::path full = home_ / "Documents" / PathFromUtf8(folder) / PathFromUtf8(file);

  OrderedJson listing = searchFiles({PathToUtf8(home_ / "Documents" / PathFromUtf8(folder))});
  EXPECT_EQ(names(listing), std::vector<std::string>{file});
  EXPECT_EQ(listing[0]["Path"], PathToUtf8(full));
  // The single byte written above, which shows that the file was really reached and not just its
  // name read.
  EXPECT_EQ(listing[0]["Size"], 1);
  // Only the folder's name with a slash: the query is completed below the home's Documents folder,
  // which it does not mention.
  EXPECT_EQ(names(searchFiles({folder + "/"})), std::vector<std::string>{file});
}

TEST_F(PathQueryTest, MissingPathsAreCompletedBelowHomeThenByTheIndex) {
  // The query is relative and names no home, yet the answer's paths are full ones below the test's
  // home.
  OrderedJson work = searchFiles({"Documents/Work"});
  EXPECT_EQ(names(work), (std::vector<std::string>{"inner", "plan.txt"}));
  EXPECT_EQ(work[1]["Path"], (home_ / "Documents" / "Work" / "plan.txt").string());
  // Below Documents too, without naming it.
  EXPECT_EQ(names(searchFiles({"Work/inner/../"})), (std::vector<std::string>{"inner", "plan.txt"}));

  // Not on disk below any base: the index's directory of that name answers, and
  // its listing is empty because the folder is not on disk either.
  EXPECT_EQ(app_->findMatchingPath(HostPathStyle().Clean("elsewhere/Deep")), PathToUtf8(root_ / "elsewhere" / "Deep"));
  // Neither a base folder nor a record matches, and the answer is an empty string and not the path
  // as typed.
  EXPECT_EQ(app_->findMatchingPath(HostPathStyle().Clean("no/such/place")), "");
}

// ---- the parts beside the index: clipboard history, assistant, web, account ----

// The shell as the application sees it, recording events and open requests.
class RecordingShell : public platform::ShellContext {
 public:
  void Emit(std::string_view name, const OrderedJson& payload) override {
    // Events come from several threads of the application, such as those of the clipboard and the
    // account, so all access to both lists goes through this one lock.
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), payload);
    cv_.notify_all();
  }
  void WindowSetSize(int, int) override {}
  void WindowShow() override {}
  void WindowHide() override {}
  void WindowSetAlwaysOnTop(bool) override {}
  void WindowStartDrag() override {}
  platform::WindowState WindowGetState() override { return {}; }
  void Quit() override {}
  Status BrowserOpenURL(std::string_view url) override {
    std::lock_guard lock(mu_);
    opened_.emplace_back(url);
    cv_.notify_all();
    return {};
  }
  Status ClipboardSetText(std::string_view) override { return {}; }
  OrderedJson ShellLog() override { return OrderedJson::array(); }

  // The first event `name` whose payload satisfies `pred`, waiting for it; null if
  // none came.
  OrderedJson WaitFor(std::string_view name, const std::function<bool(const OrderedJson&)>& pred) {
    std::unique_lock lock(mu_);
    OrderedJson found;
    // Events are kept, so one that came before this call is found as well, and the search begins
    // with the oldest each time. A test must therefore choose a condition that no earlier event of
    // that name meets. When time runs out, found is still null.
    cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& [n, payload] : events_) {
        if (n == name && pred(payload)) {
          found = payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<std::string> Names() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.first);
    return out;
  }
  std::vector<std::string> Opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, OrderedJson>> events_;  // guarded by mu_
  std::vector<std::string> opened_;                          // guarded by mu_
};

// A desktop clipboard holding one text; Copy puts a new one there and tells the watch.
class FakeClipboard : public platform::ClipboardSource {
 public:
  explicit FakeClipboard(std::string text) : text_(std::move(text)) {}
  void Copy(std::string text) {
    std::function<void()> changed;
    {
      std::lock_guard lock(mu_);
      text_ = std::move(text);
      // Copied under the lock and called after it is released, because the callback may lead to
      // Read, which takes the same mutex and would block on it.
      changed = onChange_;
    }
    if (changed) changed();
  }
  Expected<std::optional<platform::ClipboardContent>> Read() override {
    std::lock_guard lock(mu_);
    platform::ClipboardContent c;
    c.text = text_;
    c.sourceApp = "editor";
    // Without any content the answer is an empty optional, so a clipboard made with "" gives the
    // history nothing to take in at the start.
    return c.HasContent() ? std::optional(c) : std::nullopt;
  }
  Expected<std::unique_ptr<platform::ClipboardWatch>> Watch(std::function<void()> onChange) override {
    std::lock_guard lock(mu_);
    onChange_ = std::move(onChange);
    // Ending the watch removes the callback, so a later Copy tells nobody. The watch keeps a plain
    // pointer, so the clipboard must live at least as long as it does.
    struct Watching : platform::ClipboardWatch {
      FakeClipboard* source;
      explicit Watching(FakeClipboard* s) : source(s) {}
      ~Watching() override {
        std::lock_guard lock(source->mu_);
        source->onChange_ = nullptr;
      }
    };
    return std::make_unique<Watching>(this);
  }

 private:
  std::mutex mu_;
  std::string text_;                // guarded by mu_
  std::function<void()> onChange_;  // guarded by mu_
};

// A file that cannot be opened reads as an empty string, so a test can poll for text in a file
// that has not been written yet.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> texts(const OrderedJson& items) {
  std::vector<std::string> out;
  // An item without a text counts as an empty string and still takes its place, so lengths and
  // positions remain comparable.
  for (const auto& i : items) out.push_back(i.value("text", ""));
  return out;
}

// The application started on a RecordingShell, with the parts each test chooses.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = root_ / "config";
    fs::create_directories(config_);
  }
  void TearDown() override {
    // Stops first, so that the lines written during the shutdown are searched for tokens as well.
    // The check runs after every test of this fixture.
    stop();
    for (const std::string& line : logs_.Lines()) {
      EXPECT_EQ(line.find("standin-"), std::string::npos) << "a token reached the log: " << line;
    }
  }

  // Parts with the configuration folder, a fixed locale environment and, unless
  // `clipboard` is null, a clipboard history capturing from it.
  Parts parts(FakeClipboard* clipboard, std::chrono::milliseconds saveDelay = std::chrono::hours(1)) {
    Parts p;
    p.configDir = [d = config_]() -> Expected<fs::path> { return d; };
    // Only LANG is set, which gives de-DE; the tests can then tell a locale that was detected from
    // the en-US fallback.
    p.localeEnv = [](const char* name) { return std::string(name) == "LANG" ? "de_DE.UTF-8" : ""; };
    if (clipboard != nullptr) {
      // With the default delay of one hour no save comes due within a test, which leaves the
      // shutdown as the only writer. Tests of the delayed save pass a few milliseconds instead.
      p.newClipboard = [clipboard, saveDelay](std::vector<clipboard::Option> options) {
        options.push_back(clipboard::WithSaveDelay(saveDelay));
        options.push_back(
            clipboard::WithClipboardSource([clipboard]() -> Expected<std::unique_ptr<platform::ClipboardSource>> {
              // Takes ownership of the pointer, so the clipboard must come from new and serves one
              // start only. The test's own pointer is valid until the application is destroyed.
              return std::unique_ptr<platform::ClipboardSource>(clipboard);
            }));
        return clipboard::NewManager(std::move(options));
      };
    }
    return p;
  }
  // Parts whose gateway clients and account talk to the service stand-in.
  Parts serviceParts(FakeClipboard* clipboard) {
    Parts p = parts(clipboard);
    std::string origin = standin_.Origin();
    // The AI client, the web resolver and the account all get the local server's address, so one
    // list of received requests covers all three.
    p.newAIService = [origin] { return std::make_shared<ai::AIService>(origin); };
    p.webResolver = std::make_shared<webresolver::Resolver>(origin);
    p.newAccount = [origin, d = config_] {
      // The token file is kept in the test's configuration folder, where the sign-in test looks
      // for it.
      auto store = std::make_shared<account::TokenStore>([d]() -> Expected<fs::path> { return d; },
                                                         platform::TokenBackend::kLocalKeyOnly);
      return account::Account::Create({.serviceURL = origin, .tokenStore = store});
    };
    return p;
  }

  void start(Parts p) {
    app_ = std::make_unique<App>(std::move(p));
    // The application keeps a pointer to shell_ until its shutdown. shell_ is declared before app_
    // and is therefore destroyed after it.
    app_->Startup(shell_);
  }
  void stop() {
    if (!app_) return;
    app_->Shutdown();
    app_.reset();
  }
  // A bound call through the bridge: its envelope.
  OrderedJson call(const std::string& method, Json args = Json::array()) { return *app_->Call(method, args); }
  OrderedJson result(const std::string& method, Json args = Json::array()) {
    OrderedJson env = call(method, std::move(args));
    EXPECT_FALSE(env.contains("error")) << method << ": " << env.dump();
    return env["result"];
  }
  // The gateway requests the stand-in received, oldest first, as sent.
  std::vector<Json> gatewayBodies() {
    std::vector<Json> out;
    for (const Json& r : standin_.Requests("/api/quorvane/ai")) out.push_back(r["body"]);
    return out;
  }

  LogCapture logs_;
  account::testing::StandinServer standin_;
  ScratchDir tmp_{"qv-app-services"};
  const fs::path root_ = tmp_.Path();
  fs::path config_;
  RecordingShell shell_;
  std::unique_ptr<App> app_;
};

TEST_F(ServicesTest, CopiesReachThePageAndTheHistoryIsSavedAtShutdown) {
  std::ofstream(config_ / "clipboard_history.json")
      << R"({"history":[{"id":"h1","type":"text","text":"old copy","createdAt":1700000000}],)"
         R"("pinned":[{"id":"p1","type":"text","text":"pinned note","createdAt":1700000001,"pinned":true}],)"
         R"("version":1})";
  // Handed over to the clipboard manager when it opens its source, and not deleted here. The
  // pointer stays usable until stop().
  auto* desktop = new FakeClipboard("first copy");
  start(parts(desktop));
  EXPECT_TRUE(logs_.Has("✓ Clipboard history active"));

  // Start takes in what the clipboard holds; every change carries the whole list.
  auto hasTexts = [](std::vector<std::string> want) {
    return [want](const OrderedJson& items) { return texts(items) == want; };
  };
  // Pinned items come first, then the copies from newest to oldest: what the clipboard held at the
  // start stands above the copy loaded from the file.
  OrderedJson first = shell_.WaitFor("clipboard-updated", hasTexts({"pinned note", "first copy", "old copy"}));
  ASSERT_FALSE(first.is_null());
  EXPECT_EQ(first[1]["sourceApp"], "editor");
  desktop->Copy("second copy");
  OrderedJson second =
      shell_.WaitFor("clipboard-updated", hasTexts({"pinned note", "second copy", "first copy", "old copy"}));
  ASSERT_FALSE(second.is_null());
  // The call and the event give the same JSON, so the page may refresh itself from either.
  EXPECT_EQ(result("GetClipboardItems", {""}), second);
  // The search ignores case: "COPY" finds the three copies and leaves out "pinned note".
  EXPECT_EQ(texts(result("GetClipboardItems", {"COPY"})),
            (std::vector<std::string>{"second copy", "first copy", "old copy"}));

  // The page's edits go to the manager and come back as events.
  std::string secondID = second[1]["id"];
  EXPECT_EQ(call("PinClipboardItem", {"nope"}).dump(), R"({"error":"item not found"})");
  EXPECT_EQ(call("PinClipboardItem", {secondID}).dump(), R"({"result":null})");
  // Both lists are spelled out as arrays. The JSON library would take a braced pair of strings
  // inside braces for an object with one key, and the bridge would refuse the argument.
  EXPECT_EQ(call("ReorderPinnedClipboard", Json::array({Json::array({secondID, "p1"})})).dump(), R"({"result":null})");
  EXPECT_EQ(call("DeleteClipboardItem", {"h1"}).dump(), R"({"result":null})");
  // Pinning took "second copy" out of the history, the new order put it above the older pin, and
  // deleting h1 removed "old copy", which leaves three.
  OrderedJson edited = shell_.WaitFor("clipboard-updated", hasTexts({"second copy", "pinned note", "first copy"}));
  ASSERT_FALSE(edited.is_null());
  EXPECT_EQ(edited[0]["pinned"], true);

  // Nothing was written yet (the quiet time is long); shutdown writes the state.
  EXPECT_EQ(readFile(config_ / "clipboard_history.json").find("second copy"), std::string::npos);
  stop();
  Json saved = Json::parse(readFile(config_ / "clipboard_history.json"));
  // The file keeps pins and history apart while the events join them, so each list is checked by
  // itself.
  EXPECT_EQ(texts(saved["pinned"]), (std::vector<std::string>{"second copy", "pinned note"}));
  EXPECT_EQ(texts(saved["history"]), (std::vector<std::string>{"first copy"}));
  auto lines = logs_.Lines();
  auto from = std::find(lines.begin(), lines.end(), "Starting graceful shutdown...");
  // There is no index and no watcher here, so the history's line is the only one between the first
  // and the last. A failed save would add a line of its own.
  EXPECT_EQ(std::vector<std::string>(from, lines.end()),
            (std::vector<std::string>{"Starting graceful shutdown...", "Saving clipboard history...",
                                      "Graceful shutdown complete"}));
}

TEST_F(ServicesTest, ChangesAreSavedAfterAQuietTime) {
  auto* desktop = new FakeClipboard("");
  // A quiet time of 20 ms makes the save come due while the application is still running, so
  // finding the text cannot be the work of the shutdown.
  start(parts(desktop, std::chrono::milliseconds(20)));
  desktop->Copy("keep me");
  EXPECT_TRUE(
      Eventually([&] { return readFile(config_ / "clipboard_history.json").find("keep me") != std::string::npos; }));
}

TEST_F(ServicesTest, FailedSavesAreToldOncePerCauseAndNeverAsSuccess) {
  // The record of failed saves is shared by the whole process. Marking each store as saved clears
  // what earlier tests have left, so that the first failure here counts as a new one.
  for (auto store : {kClipboardHistoryStore, kLaunchStatsStore, kIndexCacheStore}) ProcessSaveFailures().Saved(store);
  // Every save fails: a folder stands where each file's temporary copy would go.
  fs::create_directory(config_ / "clipboard_history.json.tmp");
  fs::create_directory(config_ / "launch_stats.json.tmp");
  auto* desktop = new FakeClipboard("");
  Parts p = parts(desktop, std::chrono::milliseconds(10));
  p.newIndex = [] {
    return std::make_unique<ListIndex>(std::vector<indexer::FileInfo>{}, [] {
      // What the index's cache store reports when the disk is full.
      (void)ProcessSaveFailures().Failed(kIndexCacheStore, Error("database or disk is full"));
      // The build succeeds all the same: an index whose cache could not be written is still
      // complete, and it is expected to become ready below.
      return Status{};
    });
  };
  start(std::move(p));
  // What the page is handed for its tip line.
  std::vector<std::string> notices;
  auto take = [&] {
    // Each notice is handed out once, so they are all gathered in one list. A poll for one store
    // would otherwise throw away the notice of another.
    for (const OrderedJson& n : result("TakeNotices")) notices.push_back(n.get<std::string>());
  };
  auto told = [&](std::string_view store) {
    const std::string prefix = "Could not save the " + std::string(store) + ": ";
    // Collects again at every attempt, because the notice appears only after a save has failed in
    // the background.
    return Eventually([&] {
      take();
      return std::ranges::any_of(notices, [&](const std::string& n) { return n.starts_with(prefix); });
    });
  };
  desktop->Copy("one");
  ASSERT_TRUE(told(kClipboardHistoryStore));
  // Another failure with the same cause. It is counted but must bring no second notice, and the
  // same goes for the second launch below.
  desktop->Copy("two");
  EXPECT_TRUE(result("RecordLaunch", {HostPath("/a")}).is_object());
  ASSERT_TRUE(told(kLaunchStatsStore));
  EXPECT_TRUE(result("RecordLaunch", {HostPath("/a")}).is_object());
  ASSERT_TRUE(told(kIndexCacheStore));
  ASSERT_TRUE(Eventually([&] { return result("GetIndexStatus")["ready"] == true; }));
  // One last collection before the end, so that a repeated notice would be counted too.
  take();
  stop();

  // One for each of the three stores, whatever the number of failures behind it.
  EXPECT_EQ(std::ranges::count_if(notices, [](const std::string& n) { return n.starts_with("Could not save the "); }),
            3)
      << "once per cause";
  auto lines = logs_.Lines();
  auto count = [&](std::string_view start) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
  };
  EXPECT_EQ(count("Warning: failed to save clipboard history: "), 1);
  EXPECT_EQ(count("Failed to persist launch stats: "), 1);
  EXPECT_EQ(count("Failed to save clipboard history during shutdown"), 0) << "a repeat, counted instead";
  EXPECT_EQ(count("Index cache saved and closed"), 0);
  // Shutdown picks its closing line by whether the cache store still counts as failing, and this
  // store has had no successful save since.
  EXPECT_EQ(count("⚠ Index cache closed without all changes saved"), 1);
  // Shutdown adds the last failures to the counts and logs them once.
  const char* counted[] = {"failed saves of the clipboard history: ", "failed saves of the launch statistics: "};
  for (const char* what : counted) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.starts_with("⚠ ") && l.find(what) != l.npos; }),
              1)
        << what;
  }
}

TEST_F(ServicesTest, AFullDiskOrAFailedSyncKeepsTheSavedFilesAndTheLauncherRunningAndIsToldOnce) {
  using Fault = platform::FaultyEnv::Fault;
  const fs::path history = config_ / "clipboard_history.json";
  const fs::path stats = config_ / "launch_stats.json";
  // Each kind of disk fault gets a whole run of the application. The stores are marked as saved
  // and both files are written anew, so a round does not depend on what the last one left.
  for (const auto& c : platform::kDiskFaults) {
    SCOPED_TRACE(c.says);
    for (auto store : {kClipboardHistoryStore, kLaunchStatsStore}) ProcessSaveFailures().Saved(store);
    std::ofstream(history, std::ios::trunc)
        << R"({"history":[{"id":"h1","type":"text","text":"old copy","createdAt":1700000000}],"pinned":[],"version":1})";
    std::ofstream(stats, std::ios::trunc)
        << Json{{HostPath("/kept"), {{"count", 4}, {"lastLaunched", 1700000000}}}}.dump();
    // Kept for a comparison byte by byte: a save that fails must leave the earlier file exactly as
    // it was.
    const std::string historyBefore = readFile(history), statsBefore = readFile(stats);
    // The log covers the whole test, so this position lets the end of the round look at its own
    // lines only.
    const std::size_t linesBefore = logs_.Lines().size();

    platform::FaultyEnv env(config_);
    auto* desktop = new FakeClipboard("");
    Parts p = parts(desktop, std::chrono::milliseconds(10));
    p.env = &env;
    start(std::move(p));
    // Switched on after the start, so that loading and the writes of the start itself still
    // succeed and the count of failures begins with the first copy.
    env.Fail(c.fault);
    const int failedBefore = env.FailedWrites();
    // Two failed saves of each store, one after the other.
    int failures = failedBefore;
    for (const char* copy : {"one", "two"}) {
      desktop->Copy(copy);
      // Each save must have failed before the next change is made. Otherwise the quiet time could
      // join two copies into one save, and the four failures expected at the end would not be
      // reached.
      ASSERT_TRUE(Eventually([&] { return env.FailedWrites() > failures; }));
      failures = env.FailedWrites();
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(result("RecordLaunch", {HostPath("/a")}).is_object());
      // Waits here for the same reason: the second launch must cause a save of its own.
      ASSERT_TRUE(Eventually([&] { return env.FailedWrites() > failures; }));
      failures = env.FailedWrites();
    }
    EXPECT_EQ(readFile(history), historyBefore);
    EXPECT_EQ(readFile(stats), statsBefore);
    for (const char* name : {"clipboard_history.json.tmp", "launch_stats.json.tmp"}) {
      // A save goes to a temporary file first, and a failed one has to remove it again.
      EXPECT_FALSE(fs::exists(config_ / name)) << name;
    }
    // The launcher goes on answering, and once the disk takes writes again the next
    // change of each store saves all of it.
    EXPECT_EQ(texts(result("GetClipboardItems", {""})), (std::vector<std::string>{"two", "one", "old copy"}));
    env.Fail(Fault::kNone);
    desktop->Copy("three");
    EXPECT_TRUE(Eventually([&] { return readFile(history).find("three") != std::string::npos; }));
    EXPECT_TRUE(result("RecordLaunch", {HostPath("/b")}).is_object());
    EXPECT_TRUE(Eventually([&] {
      auto saved = ParseJson(readFile(stats));
      // /kept was in the file before the round and /b is new. Finding both shows that the whole
      // table was written, including what could not be saved meanwhile.
      return saved && saved->contains(HostPath("/b")) && saved->contains(HostPath("/kept"));
    }));
    std::vector<std::string> notices;
    for (const OrderedJson& n : result("TakeNotices")) notices.push_back(n.get<std::string>());
    stop();

    // Two copies and two launches, each with one failed write. More would mean that saves are
    // retried without a new change, or that the shutdown failed too.
    EXPECT_EQ(env.FailedWrites() - failedBefore, 4);
    EXPECT_EQ(std::ranges::count_if(notices, [](const std::string& n) { return n.starts_with("Could not save the "); }),
              2)
        << "once per store";
    auto lines = logs_.Lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
    for (const char* start : {"Warning: failed to save clipboard history: ", "Failed to persist launch stats: ",
                              "The clipboard history saved again after 2 failed saves: ",
                              "The launch statistics saved again after 2 failed saves: "}) {
      std::vector<std::string> told;
      std::copy_if(lines.begin(), lines.end(), std::back_inserter(told),
                   [&](const std::string& l) { return l.starts_with(start); });
      // Each store writes one line for its first failure and one for its recovery; the second
      // failure shows only in the number 2. All four lines must name the disk's error.
      ASSERT_EQ(told.size(), 1u) << start;
      EXPECT_NE(told[0].find(c.says), std::string::npos) << told[0];
    }
  }
}

TEST_F(ServicesTest, AHistoryWithoutCaptureOrFileStaysUsable) {
  struct Case {
    const char* name;
    std::string file;  // clipboard_history.json; empty: none
    bool captures;
    std::string logLine;
    std::vector<std::string> items;
  };
  // The first row has a stored history but no clipboard to watch, the second a clipboard but a
  // file that cannot be read. Either way one item must be there to work with.
  const Case cases[] = {
      {"no display",
       R"({"history":[{"id":"h1","type":"text","text":"kept","createdAt":1}],"pinned":[]})",
       false,
       "Warning: clipboard watcher unavailable: no X display: DISPLAY is not set",
       {"kept"}},
      {"broken file", "{not json", true, "Warning: failed to load clipboard history: ", {"on the clipboard"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before has written this file at its shutdown, so it is removed before the new case
    // begins.
    fs::remove(config_ / "clipboard_history.json");
    if (!c.file.empty()) std::ofstream(config_ / "clipboard_history.json") << c.file;
    // No clipboard is passed, because each row needs an opener of its own that may fail.
    Parts p = parts(nullptr);
    p.newClipboard = [captures = c.captures](std::vector<clipboard::Option> options) {
      options.push_back(
          clipboard::WithClipboardSource([captures]() -> Expected<std::unique_ptr<platform::ClipboardSource>> {
            if (!captures) return Fail("no X display: DISPLAY is not set");
            return std::make_unique<FakeClipboard>("on the clipboard");
          }));
      return clipboard::NewManager(std::move(options));
    };
    start(std::move(p));
    auto lines = logs_.Lines();
    // Only the beginning of the line is compared, as the parser's words after it are not this
    // test's concern.
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(c.logLine); }))
        << c.logLine;
    OrderedJson items = result("GetClipboardItems", {""});
    EXPECT_EQ(texts(items), c.items);
    EXPECT_EQ(call("PinClipboardItem", {items[0]["id"]}).dump(), R"({"result":null})");
    // Without a gateway client a clipboard action says so.
    EXPECT_EQ(call("RunClipboardAI", {items[0]["id"], "explain"}).dump(), R"({"error":"ai service not available"})");
    stop();
    // The item was pinned above, so the saved file must have it among the pins, even where the
    // earlier file was broken.
    EXPECT_EQ(texts(Json::parse(readFile(config_ / "clipboard_history.json"))["pinned"]), c.items);
  }
}

TEST_F(ServicesTest, AssistantWebAndLocaleGoThroughTheGatewayWithTheUsageKey) {
  auto* desktop = new FakeClipboard("Quorvane keeps every copy. It also pins the ones you need.");
  start(serviceParts(desktop));
  EXPECT_TRUE(logs_.Has("✓ AI service initialized"));
  EXPECT_TRUE(logs_.Has("✓ Locale detected: de-DE"));
  EXPECT_EQ(result("GetUserLocale"), "de-DE");

  EXPECT_EQ(result("AskAI", {"what is rust?"}), R"(**Stand-in answer:** you asked "what is rust?".)");
  // The mention of one earlier exchange proves that the first question was sent along. After
  // ClearAIHistory the next answer no longer has it.
  EXPECT_EQ(result("AskAI", {"and cmake?"}),
            R"(**Stand-in answer:** you asked "and cmake?". I remember 1 earlier exchange.)");
  result("ClearAIHistory");
  EXPECT_EQ(result("AskAI", {"fresh?"}), R"(**Stand-in answer:** you asked "fresh?".)");

  // Every request carries the stored usage key and, signed out, no token.
  std::string usageKey(TrimASCIISpace(readFile(config_ / kUsageKeyFileName)));
  ASSERT_TRUE(usageKey.starts_with("guest-"));
  std::vector<Json> bodies = gatewayBodies();
  // Only the three questions have reached the gateway so far; the start itself sends it nothing.
  ASSERT_EQ(bodies.size(), 3u);
  for (const Json& b : bodies) {
    EXPECT_EQ(b["usageKey"], usageKey);
    EXPECT_FALSE(b.contains("authToken"));
    EXPECT_EQ(b["requestType"], "general");
  }

  std::string id = result("GetClipboardItems", {""})[0]["id"];
  // The mode is understood despite its blank and its capital, but comes back exactly as it was
  // sent. "summarise" with an s, tried below, is no known mode.
  OrderedJson summary = result("RunClipboardAI", {id, " Summarize"});
  EXPECT_EQ(summary.dump(),
            OrderedJson({{"itemId", id},
                         {"mode", " Summarize"},
                         {"prompt",
                          "Summarize the following content in three concise bullet points:\n\nQuorvane keeps every "
                          "copy. It also pins the ones you need."},
                         {"result",
                          "- Quorvane keeps every copy.\n- It also pins the ones you need.\n- (nothing more "
                          "to add)\n"}})
                .dump());
  EXPECT_EQ(call("RunClipboardAI", {"nope", "explain"}).dump(), R"({"error":"clipboard item not found"})");
  EXPECT_EQ(call("RunClipboardAI", {id, "summarise"}).dump(), R"({"error":"unsupported ai mode"})");

  OrderedJson web = result("ResolveWebQuery", {"rust docs?", true});
  EXPECT_EQ(web["url"], "https://www.rust-lang.org/");
  EXPECT_EQ(web["fromAI"], true);
  EXPECT_EQ(web["locale"], "de-DE");
  EXPECT_EQ(gatewayBodies().back()["requestType"], "web");
  EXPECT_EQ(gatewayBodies().back()["usageKey"], usageKey);
  // Without AI the query turns into a plain web search made from the locale: de-DE gives the
  // google.de address and hl=de.
  EXPECT_EQ(result("ResolveWebQuery", {"pizza", false})["url"], "https://www.google.de/search?hl=de&q=pizza");

  // 1.0.10 is newer than 1.0.2 only when the parts are compared as numbers; compared as text it
  // would come first and no update would be offered.
  standin_.Control("/standin/update", R"({"manifest":{"version":"1.0.10","download_url":"https://example.org/get",)"
                                      R"("release_notes":["faster"]}})");
  EXPECT_EQ(result("GetUpdateStatus").dump(),
            R"({"currentVersion":"1.0.2","latestVersion":"1.0.10","downloadUrl":"https://example.org/get",)"
            R"("releaseNotes":["faster"],"hasUpdate":true})");
}

TEST_F(ServicesTest, BrowserSignInIsPublishedAndItsTokenReachesTheGateway) {
  start(serviceParts(nullptr));
  // Start-up publishes the restored (here: signed-out) status.
  OrderedJson initial = shell_.WaitFor("auth-updated", [](const OrderedJson&) { return true; });
  EXPECT_EQ(initial["authenticated"], false);
  // A time above 0 shows that the account itself has published this status, since the default
  // status has 0 here.
  EXPECT_GT(initial["lastChecked"].get<std::int64_t>(), 0);

  OrderedJson begin = result("BeginLogin");
  EXPECT_EQ(begin["status"], "launched");
  std::string browserURL = begin["browserUrl"];
  ASSERT_TRUE(browserURL.starts_with(standin_.Origin() + "/api/quorvane/auth?"));
  EXPECT_FALSE(shell_.WaitFor("auth-updated", [](const OrderedJson& s) { return s["pending"] == true; }).is_null());
  // The application hands the address to the shell through the account's hook, which may happen
  // after BeginLogin has returned.
  ASSERT_TRUE(Eventually([&] { return shell_.Opened() == std::vector<std::string>{browserURL}; }));

  // The browser: the service's sign-in page sends it back to the loopback callback.
  httplib::Client service("127.0.0.1", standin_.Port());
  // The client knows host and port already, so only the path and query are passed. It does not
  // follow redirects unless told to, which keeps the 302 and its Location visible.
  auto signin = service.Get(browserURL.substr(standin_.Origin().size()));
  ASSERT_TRUE(signin);
  ASSERT_EQ(signin->status, 302);
  std::string callback = signin->get_header_value("Location");
  std::string prefix = "http://127.0.0.1:";
  ASSERT_TRUE(callback.starts_with(prefix));
  // stoi stops at the first character that is not a digit, so "4711/auth/callback" gives 4711. The
  // port is not known beforehand and has to be read from the address.
  int port = std::stoi(callback.substr(prefix.size()));
  httplib::Client loopback("127.0.0.1", port);
  auto landed = loopback.Get(callback.substr(callback.find("/auth/callback")));
  ASSERT_TRUE(landed);
  EXPECT_EQ(landed->status, 200);

  OrderedJson signedIn =
      shell_.WaitFor("auth-updated", [](const OrderedJson& s) { return s["authenticated"] == true; });
  ASSERT_FALSE(signedIn.is_null());
  EXPECT_EQ(signedIn["username"], "Ada");
  EXPECT_EQ(signedIn["message"], "Signed in successfully.");
  // The status on request equals the one last published, so a page that missed the event can catch
  // up.
  EXPECT_EQ(result("GetAuthStatus"), signedIn);
  EXPECT_TRUE(fs::exists(config_ / "auth_token.dat"));

  // The validated token now goes with every gateway request.
  result("AskAI", {"who am i?"});
  // Read from the service's last validation request, so the test need not know how a token is
  // made, only that the same one goes to the gateway.
  std::string token = standin_.Requests("/api/quorvane/validate").back()["body"]["token"];
  EXPECT_EQ(gatewayBodies().back()["authToken"], token);

  result("Logout");
  OrderedJson out = shell_.WaitFor(
      "auth-updated", [](const OrderedJson& s) { return s.value("message", "") == "Signed out of Quorvane."; });
  EXPECT_EQ(out["hasToken"], false);
  EXPECT_FALSE(fs::exists(config_ / "auth_token.dat"));
  // The service may hear of the sign-out after Logout has returned, whereas the token file must be
  // gone at once.
  EXPECT_TRUE(Eventually([&] { return standin_.Requests("/api/quorvane/revoke").size() == 1; }));
  result("AskAI", {"and now?"});
  // The token is asked for anew with every request, so the sign-out counts from the next question
  // on.
  EXPECT_FALSE(gatewayBodies().back().contains("authToken"));
  EXPECT_EQ(call("RefreshAuth")["result"]["message"], "No session to refresh.");
}

TEST_F(ServicesTest, TheFirstLaunchTaskRunsAtTheEndOfStartup) {
  std::promise<std::vector<std::string>> seen;
  Parts p = parts(nullptr);
  // The task runs on a thread of its own. The promise carries out the log as the task saw it, and
  // get() below makes the test wait for it.
  p.firstLaunch = [&] { seen.set_value(logs_.Lines()); };
  start(std::move(p));
  std::vector<std::string> before = seen.get_future().get();
  // This line is written by Startup itself, so finding it in the log seen by the task shows that
  // the task began after that step.
  EXPECT_TRUE(std::ranges::find(before, "✓ Locale detected: de-DE") != before.end());
}

}  // namespace
}  // namespace quorvane::app
