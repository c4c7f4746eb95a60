// The window shell for real: a private Xvfb, the shell in a child copy of this test
// binary, a page that calls through the script message handler and reports back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "common/eventually.h"
#include "common/testing/scratch_dir.h"
#include "platform/fs.h"
#include "platform/linux/test_daemon.h"
#include "platform/linux/window_shell_gtk.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/shell.h"
#include "platform/window_placement.h"

// Xlib comes last: it defines macros (Status, Bool, None) that clash with C++ names.
#include <X11/Xatom.h>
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
    Status st = RunGtkWindowShell(host, WindowOptions{}, kPage);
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
    Status st = RunGtkWindowShell(host, WindowOptions{}, kListPage);  // until the parent sends SIGTERM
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

constexpr const char* kDrivenEnv = "QV_WINDOW_SHELL_DRIVEN";

// A bar with rounded corners on a transparent page; square where the shell says the
// window cannot be transparent.
const EmbeddedFile kBarPage[] = {
    {"index.html",
     "<!doctype html><html><head><link rel=\"stylesheet\" href=\"bar.css\"></head>"
     "<body><div class=\"bar\"></div></body></html>"},
    {"bar.css",
     "html, body { margin: 0; background: transparent; }\n"
     ".bar { height: 70px; border-radius: 16px; background: rgb(200, 30, 40); }\n"
     ".opaque-window .bar { border-radius: 0; }\n"},
};

// The window's own background in the driven child: what shows below the bar.
constexpr unsigned char kFill[3] = {20, 90, 160};

// The child's application: takes the window operations from its standard input, one
// per line ("size 700 600", "hide", "show"), as the page and the hotkey would ask.
class DrivenHost : public ShellHost {
 public:
  void Startup(ShellContext& ctx) override {
    std::thread([&ctx] {
      for (std::string line; std::getline(std::cin, line);) {
        int width = 0, height = 0;
        if (std::sscanf(line.c_str(), "size %d %d", &width, &height) == 2) ctx.WindowSetSize(width, height);
        if (line == "hide") ctx.WindowHide();
        if (line == "show") ctx.WindowShow();
      }
      ctx.Quit();  // the parent closed the pipe
    }).detach();
  }
  void Shutdown() override {}
  std::optional<OrderedJson> Call(std::string_view, const Json&) override { return std::nullopt; }
};

// A private X server, optionally with a window manager, and the window shell in a
// child copy of this test binary driven through a pipe. Everything is read back
// from the server itself, never from what the shell believes.
class LauncherOnX {
 public:
  explicit LauncherOnX(bool windowManager, const std::string& screen = "1280x800")
      : xvfb_({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen + "x24"}) {
    if (!xvfb_.Ok()) {
      why_ = "no Xvfb for the window shell: " + xvfb_.Why();
      return;
    }
    display_ = ":" + xvfb_.Line();
    x_ = XOpenDisplay(display_.c_str());
    if (x_ == nullptr) {
      why_ = "cannot open " + display_;
      return;
    }
    // Windows of the manager may go while the tree is walked.
    x11::WatchErrors(x_);
    if (windowManager && !startWindowManager()) return;
    int in[2];
    if (::pipe(in) != 0) {
      why_ = "pipe failed";
      return;
    }
    // The child runs the calling test, which sees kDrivenEnv and becomes the shell.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    child_ = ::fork();
    if (child_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
      ::setenv("DISPLAY", display_.c_str(), 1);
      ::setenv(kDrivenEnv, "1", 1);
      std::string self = "/proc/" + std::to_string(::getppid()) + "/exe";
      ::execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    commands_ = in[1];
  }

  ~LauncherOnX() {
    if (commands_ >= 0) ::close(commands_);  // the child quits when its input ends
    if (child_ > 0) {
      int status = 0;
      ::waitpid(child_, &status, 0);
    }
    if (wm_ > 0) {
      ::kill(wm_, SIGTERM);
      ::waitpid(wm_, nullptr, 0);
    }
    if (x_ != nullptr) {
      x11::ForgetErrors(x_);
      XCloseDisplay(x_);
    }
  }

  bool Ok() const { return why_.empty(); }
  const std::string& Why() const { return why_; }
  Display* X() const { return x_; }

  void Send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(::write(commands_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The launcher's own window (the client, inside a frame when a manager reparents it).
  std::optional<::Window> Find() { return find(DefaultRootWindow(x_)); }

  struct Seen {
    bool viewable = false;
    int width = 0, height = 0;
    friend bool operator==(const Seen&, const Seen&) = default;
  };
  static constexpr Seen kHidden{false, 0, 0};
  std::optional<Seen> Look() {
    auto w = Find();
    if (!w) return std::nullopt;
    XWindowAttributes attrs;
    if (XGetWindowAttributes(x_, *w, &attrs) == 0) return std::nullopt;
    return Seen{attrs.map_state == IsViewable, attrs.width, attrs.height};
  }

  // Waits until the server shows the launcher as `want` (any size while hidden: an
  // unmapped window takes its size when it is shown); what it showed last.
  std::string WaitFor(const Seen& want) {
    std::optional<Seen> seen;
    auto matches = [&] { return want.viewable ? *seen == want : !seen->viewable; };
    if (Eventually([&] { return (seen = Look()) && matches(); })) return "";
    if (!seen) return "no launcher window";
    return "the server shows " + std::string(seen->viewable ? "a viewable " : "an unmapped ") +
           std::to_string(seen->width) + "x" + std::to_string(seen->height) + " window";
  }

  // The names of the atoms in a window's property of type ATOM.
  std::vector<std::string> AtomList(::Window w, const char* property) {
    std::vector<std::string> names;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_, w, XInternAtom(x_, property, False), 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 32) {
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(x_, atoms[i]);
        if (name != nullptr) names.emplace_back(name);
        XFree(name);
      }
    }
    if (data != nullptr) XFree(data);
    return names;
  }

  // The keyboard goes to `w` or to a window inside it (GTK focuses a child of its own).
  bool HasFocus(::Window w) {
    ::Window at = 0;
    int revert = 0;
    XGetInputFocus(x_, &at, &revert);
    while (at != 0 && at != PointerRoot && at != w) {
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (XQueryTree(x_, at, &root, &parent, &children, &count) == 0) return false;
      if (children != nullptr) XFree(children);
      at = parent == root ? 0 : parent;
    }
    return at == w;
  }

  // The colour the server shows at (x, y) of a window, as 0xRRGGBB.
  std::optional<unsigned long> Pixel(::Window w, int x, int y) {
    XImage* image = XGetImage(x_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    unsigned long pixel = XGetPixel(image, 0, 0);
    auto channel = [&](unsigned long mask) {
      int shift = 0;
      while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
      }
      return (pixel >> shift) & 0xff;
    };
    unsigned long rgb = channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
    XDestroyImage(image);
    return rgb;
  }

 private:
  std::optional<::Window> find(::Window at) {
    char* name = nullptr;
    bool ours = XFetchName(x_, at, &name) != 0 && name != nullptr && std::string_view(name) == "Quorvane";
    if (name != nullptr) XFree(name);
    if (ours) return at;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x_, at, &root, &parent, &children, &count) == 0) return std::nullopt;
    std::optional<::Window> found;
    for (unsigned i = 0; i < count && !found; ++i) found = find(children[i]);
    if (children != nullptr) XFree(children);
    return found;
  }

  // openbox, once it has announced itself on the root window.
  bool startWindowManager() {
    if (testing::FindOnPath("openbox").empty()) {
      why_ = "openbox is not installed";
      return false;
    }
    wm_ = ::fork();
    if (wm_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::setenv("DISPLAY", display_.c_str(), 1);
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    Atom check = XInternAtom(x_, "_NET_SUPPORTING_WM_CHECK", False);
    bool up = Eventually([&] {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(x_, DefaultRootWindow(x_), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data);
      if (data != nullptr) XFree(data);
      return count == 1;
    });
    if (!up) why_ = "openbox did not start";
    return up;
  }

  testing::TestDaemon xvfb_;
  std::string display_;
  Display* x_ = nullptr;
  pid_t wm_ = -1;
  pid_t child_ = -1;
  int commands_ = -1;
  std::string why_;
};

// In the child of LauncherOnX: the shell with the bar page, until its input ends.
void RunDrivenShell() {
  DrivenHost host;
  WindowOptions options;
  options.red = kFill[0];
  options.green = kFill[1];
  options.blue = kFill[2];
  Status st = RunGtkWindowShell(host, options, kBarPage);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
}

// The window the server shows takes every size asked for, smaller ones included,
// also across a hide and a show, with and without a window manager.
TEST(WindowShellTest, RealWindowFollowsEverySize) {
  if (std::getenv(kDrivenEnv) != nullptr) return RunDrivenShell();
  for (bool wm : {false, true}) {
    SCOPED_TRACE(wm ? "openbox" : "no window manager");
    LauncherOnX launcher(wm);
    if (!launcher.Ok()) GTEST_SKIP() << launcher.Why();
    using Seen = LauncherOnX::Seen;
    ASSERT_EQ(launcher.WaitFor(Seen{true, 700, 70}), "");
    struct Step {
      const char* command;
      Seen seen;
    };
    for (const Step& step : {
             Step{"size 700 600", {true, 700, 600}},
             Step{"size 700 70", {true, 700, 70}},
             Step{"size 700 600", {true, 700, 600}},
             Step{"size 700 176", {true, 700, 176}},
             Step{"hide", LauncherOnX::kHidden},
             Step{"size 700 70", LauncherOnX::kHidden},
             Step{"show", {true, 700, 70}},
             Step{"size 700 600", {true, 700, 600}},
             Step{"hide", LauncherOnX::kHidden},
             Step{"show", {true, 700, 600}},
             Step{"size 700 70", {true, 700, 70}},
         }) {
      SCOPED_TRACE(step.command);
      launcher.Send(step.command);
      EXPECT_EQ(launcher.WaitFor(step.seen), "");
    }
  }
}

// A launcher is no application window: the desktop keeps it out of the taskbar and
// the pager, and it still takes the keyboard when shown.
TEST(WindowShellTest, WindowSkipsTaskbarAndPager) {
  if (std::getenv(kDrivenEnv) != nullptr) return RunDrivenShell();
  for (bool wm : {false, true}) {
    SCOPED_TRACE(wm ? "openbox" : "no window manager");
    LauncherOnX launcher(wm);
    if (!launcher.Ok()) GTEST_SKIP() << launcher.Why();
    ASSERT_EQ(launcher.WaitFor({true, 700, 70}), "");
    ::Window w = *launcher.Find();
    EXPECT_EQ(launcher.AtomList(w, "_NET_WM_WINDOW_TYPE"), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_UTILITY"});
    std::vector<std::string> state;
    bool skips = Eventually([&] {
      state = launcher.AtomList(w, "_NET_WM_STATE");
      return std::ranges::count(state, "_NET_WM_STATE_SKIP_TASKBAR") == 1 &&
             std::ranges::count(state, "_NET_WM_STATE_SKIP_PAGER") == 1;
    });
    EXPECT_TRUE(skips) << ::testing::PrintToString(state);
    if (wm) {
      // The manager gives it the keyboard, as it would after the hotkey.
      launcher.Send("hide");
      ASSERT_EQ(launcher.WaitFor(LauncherOnX::kHidden), "");
      launcher.Send("show");
      bool focused = Eventually([&] { return launcher.HasFocus(w); });
      EXPECT_TRUE(focused);
    }
  }
}

// Without a compositor nothing can show through the window: its corners are square
// and what the page leaves transparent is the window's own colour, not the toolkit's
// grey.
TEST(WindowShellTest, WithoutACompositorTheWindowIsOpaqueWithSquareCorners) {
  if (std::getenv(kDrivenEnv) != nullptr) return RunDrivenShell();
  LauncherOnX launcher(false);
  if (!launcher.Ok()) GTEST_SKIP() << launcher.Why();
  launcher.Send("size 700 200");
  ASSERT_EQ(launcher.WaitFor({true, 700, 200}), "");
  ::Window w = *launcher.Find();
  const unsigned long bar = 0xc81e28;
  const unsigned long fill = kFill[0] << 16 | kFill[1] << 8 | kFill[2];
  std::optional<unsigned long> middle, corner, below;
  bool drawn = Eventually([&] {
    middle = launcher.Pixel(w, 350, 35);
    corner = launcher.Pixel(w, 0, 0);
    below = launcher.Pixel(w, 350, 150);
    return middle == bar && corner == bar && below == fill;
  });
  auto hex = [](std::optional<unsigned long> v) {
    if (!v) return std::string("none");
    char text[16];
    std::snprintf(text, sizeof text, "%06lx", *v);
    return std::string(text);
  };
  EXPECT_TRUE(drawn) << "bar " << hex(middle) << ", corner " << hex(corner) << ", below the bar " << hex(below);
}

}  // namespace
}  // namespace quorvane::platform
