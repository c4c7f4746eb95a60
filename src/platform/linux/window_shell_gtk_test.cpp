// The window shell for real: a private Xvfb, the shell in a child copy of this test
// binary, a page that calls through the script message handler and reports back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/eventually.h"
#include "common/testing/scratch_dir.h"
#include "platform/fs.h"
#include "platform/linux/test_daemon.h"
#include "platform/linux/window_placement.h"
#include "platform/shell.h"

// Xlib comes last: it defines macros (Status, Bool, None) that clash with C++ names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

constexpr const char* kChildEnv = "QV_WINDOW_SHELL_TEST_REPORT";

// The page: an echo call, an unknown method, a shell operation, a script the
// Content-Security-Policy must refuse, an attempt to navigate away; then it waits
// for an event and reports it.
constexpr std::string_view kPageScript = R"js(
const h = window.webkit.messageHandlers.quorvane;
const post = (m) => h.postMessage(m);
window.quorvane = { __emit(name, payload) { post({ kind: 'call', method: 'Report', args: ['event', { name, payload }] }); } };
(async () => {
  const r = {};
  r.echo = await post({ kind: 'call', method: 'Echo', args: ['report', 2, { a: [true, null] }] });
  r.unknown = await post({ kind: 'call', method: 'Nope', args: [] });
  r.badArgs = await post({ kind: 'shell', op: 'WindowSetSize', args: [700] });
  await post({ kind: 'shell', op: 'WindowSetSize', args: [700, 600] });
  r.state = await post({ kind: 'shell', op: 'WindowGetState', args: [] });
  r.platform = await post({ kind: 'shell', op: 'Platform', args: [] });
  try { r.eval = String(eval('1 + 1')); } catch (e) { r.eval = 'refused'; }
  const before = window.location.href;
  try { window.location.href = 'https://example.org/'; } catch (e) {}
  await new Promise((resolve) => setTimeout(resolve, 300));
  r.stayed = window.location.href === before;
  await post({ kind: 'call', method: 'Report', args: ['results', r] });
})();
)js";

const EmbeddedFile kPage[] = {
    {"index.html", "<!doctype html><html><head><script src=\"page.js\"></script></head><body>test</body></html>"},
    {"page.js", kPageScript},
};

// The application side in the child: echoes, records the page's reports into a
// file, answers the results with an event and quits after the event came back.
class ReportingHost : public ShellHost {
 public:
  explicit ReportingHost(std::string file) : file_(std::move(file)) {}
  void Startup(ShellContext& ctx) override { ctx_ = &ctx; }
  void Shutdown() override { append({{"shutdown", true}}); }
  std::optional<OrderedJson> Call(std::string_view method, const Json& args) override {
    if (method == "Echo") return OrderedJson{{"result", OrderedJson::parse(args.dump())}};
    if (method != "Report") return std::nullopt;
    append({{args.at(0).get<std::string>(), OrderedJson::parse(args.at(1).dump())}});
    if (args.at(0) == "results") {
      ctx_->Emit("index-progress", OrderedJson{{"phase", "scan"}, {"current", 0}});
    } else {
      ctx_->Quit();
    }
    return OrderedJson{{"result", nullptr}};
  }

 private:
  void append(const OrderedJson& line) {
    std::lock_guard lock(mu_);
    std::ofstream(file_, std::ios::app) << line.dump() << "\n";
  }
  std::string file_;
  std::mutex mu_;
  ShellContext* ctx_ = nullptr;
};

TEST(WindowShellTest, PageCallsBoundMethodsAndReceivesEvents) {
  if (const char* report = std::getenv(kChildEnv)) {
    // Child: run the shell until the page has reported everything.
    ReportingHost host(report);
    Status st = RunWindowShell(host, WindowOptions{}, kPage);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    return;
  }
  testing::TestDaemon xvfb({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
  if (!xvfb.Ok()) GTEST_SKIP() << "no Xvfb for the window shell: " << xvfb.Why();

  const ScratchDir tmp("qv-window-shell");
  const fs::path report = tmp.Path() / "report.jsonl";
  std::string command = "timeout 120 env DISPLAY=:" + xvfb.Line() + " " + kChildEnv + "=" + report.string() +
                        " /proc/" + std::to_string(::getpid()) +
                        "/exe --gtest_filter=WindowShellTest.PageCallsBoundMethodsAndReceivesEvents >" +
                        report.string() + ".log 2>&1";
  int rc = std::system(command.c_str());
  std::string log = ReadFile(report.string() + ".log").value_or("");
  ASSERT_EQ(rc, 0) << log;

  std::vector<Json> lines;
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  ASSERT_EQ(lines.size(), 3u) << log;

  const Json& r = lines[0]["results"];
  EXPECT_EQ(r["echo"], Json::parse(R"({"result":["report",2,{"a":[true,null]}]})"));
  EXPECT_EQ(r["unknown"], Json::parse(R"({"error":"unknown method: Nope"})"));
  EXPECT_EQ(r["badArgs"], Json::parse(R"({"error":"WindowSetSize: expected 2 arguments, got 1"})"));
  EXPECT_EQ(r["state"], Json::parse(R"({"result":{"visible":true,"width":700,"height":600,"alwaysOnTop":true}})"));
  EXPECT_EQ(r["platform"], Json::parse(R"({"result":"linux"})"));
  EXPECT_EQ(r["eval"], "refused");  // the Content-Security-Policy reached the page
  EXPECT_EQ(r["stayed"], true);     // navigation away was refused
  EXPECT_EQ(lines[1], Json::parse(R"({"event":{"name":"index-progress","payload":{"phase":"scan","current":0}}})"));
  EXPECT_EQ(lines[2], Json::parse(R"({"shutdown":true})"));
}

constexpr const char* kPlacementEnv = "QV_WINDOW_PLACEMENT_TEST_REPORT";

// The page opens the result list at its full height and says so.
const EmbeddedFile kListPage[] = {
    {"index.html", "<!doctype html><html><head><script src=\"page.js\"></script></head><body>list</body></html>"},
    {"page.js", R"js(
const post = (m) => window.webkit.messageHandlers.quorvane.postMessage(m);
(async () => {
  await post({ kind: 'shell', op: 'WindowSetSize', args: [700, 600] });
  await post({ kind: 'call', method: 'Report', args: [] });
})();
)js"},
};

// Writes "sized" to a file once the page has asked for the full list.
class SizedHost : public ShellHost {
 public:
  explicit SizedHost(std::string file) : file_(std::move(file)) {}
  void Startup(ShellContext&) override {}
  void Shutdown() override {}
  std::optional<OrderedJson> Call(std::string_view method, const Json&) override {
    if (method != "Report") return std::nullopt;
    std::ofstream(file_) << "sized\n";
    return OrderedJson{{"result", nullptr}};
  }

 private:
  std::string file_;
};

// The viewable top-level window titled "Quorvane" on the display, if any.
std::optional<ScreenRect> launcherWindow(Display* display) {
  ::Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<ScreenRect> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attrs;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr && std::string_view(name) == "Quorvane" &&
        XGetWindowAttributes(display, children[i], &attrs) != 0 && attrs.map_state == IsViewable) {
      found = ScreenRect{attrs.x, attrs.y, attrs.width, attrs.height};
    }
    if (name != nullptr) XFree(name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The bar opens a fifth of the way down the screen and the full result list below
// it stays on screen, on a laptop-sized and a desktop-sized screen.
TEST(WindowShellTest, WindowAndFullListStayOnScreen) {
  if (const char* report = std::getenv(kPlacementEnv)) {
    SizedHost host(report);
    Status st = RunWindowShell(host, WindowOptions{}, kListPage);  // until the parent sends SIGTERM
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    return;
  }
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{1280, 800}, Case{1920, 1080}}) {
    const std::string screen = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(screen);
    testing::TestDaemon xvfb({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen + "x24"});
    if (!xvfb.Ok()) GTEST_SKIP() << "no Xvfb for the window shell: " << xvfb.Why();
    const std::string display = ":" + xvfb.Line();
    const ScratchDir tmp("qv-window-placement");
    const fs::path report = tmp.Path() / "report";

    pid_t child = ::fork();
    if (child == 0) {
      ::setenv("DISPLAY", display.c_str(), 1);
      ::setenv(kPlacementEnv, report.c_str(), 1);
      std::string self = "/proc/" + std::to_string(::getppid()) + "/exe";
      ::execl(self.c_str(), self.c_str(), "--gtest_filter=WindowShellTest.WindowAndFullListStayOnScreen",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(child, 0);
    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    std::optional<ScreenRect> window;
    bool sized = Eventually([&] {
      if (!fs::exists(report)) return false;
      window = launcherWindow(x);
      return window && window->height == 600;
    });
    XCloseDisplay(x);
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(sized) << "the window never showed the full list";
    EXPECT_EQ(window->width, 700);
    EXPECT_EQ(window->x, (c.width - 700) / 2);
    EXPECT_EQ(window->y, c.height / 5);
    EXPECT_GE(window->y, 0);
    EXPECT_LE(window->y + window->height, c.height);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the shell did not shut down cleanly";
  }
}

}  // namespace
}  // namespace quorvane::platform
