// Loading the window shell's module: only a module of this build, named by its full
// path, is ever run; everything else fails with ErrNoWebView before anything starts,
// so that the launcher can fall back to the browser shell.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/testing/scratch_dir.h"
#include "platform/linux/window_shell_gtk.h"
#include "platform/shell.h"

namespace quorvane::platform {
namespace {

// Records what the module asked of the application.
class RecordingHost : public ShellHost {
 public:
  void Startup(ShellContext&) override {}
  void Shutdown() override {}
  std::optional<OrderedJson> Call(std::string_view method, const Json& args) override {
    calls.push_back(std::string(method) + " " + args.dump());
    return OrderedJson{{"result", nullptr}};
  }
  std::vector<std::string> calls;
};

// A shared object that is surely loadable and surely no window module: the C library.
std::string sharedObjectWithoutEntry() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&::dlsym), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

TEST(WindowShellModuleTest, ModuleOfThisBuildRuns) {
  RecordingHost host;
  WindowOptions window;
  window.title = "From the test";
  Status run = RunWindowShellModule(QV_FAKE_WINDOW_MODULE, host, window, {});
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(host.calls, std::vector<std::string>{"FakeWindowRan [\"From the test\"]"});
}

TEST(WindowShellModuleTest, WhatCannotBeRunFailsAsNoWebViewBeforeAnythingRuns) {
  ScratchDir tmp("qv-window-module");
  const std::string notAModule = (tmp.Path() / "quorvane-window.so").string();
  std::ofstream(notAModule) << "not a shared object\n";
  const std::string libc = sharedObjectWithoutEntry();
  ASSERT_FALSE(libc.empty());

  struct Case {
    std::string what;
    std::filesystem::path module;
    std::string mustSay;
  };
  const Case cases[] = {
      {"a bare name, which the loader would search for", "quorvane-window.so", "not an absolute path"},
      {"a relative path, which names the working folder", "./quorvane-window.so", "not an absolute path"},
      {"a missing file", tmp.Path() / "missing" / "quorvane-window.so", "missing/quorvane-window.so"},
      {"a file that is no shared object", notAModule, notAModule},
      {"a shared object without the entry", libc, "quorvane_window_shell_entry"},
      {"a module of another version", QV_FAKE_WINDOW_MODULE_OTHER, "0.0.0-other"},
  };
  for (const Case& c : cases) {
    RecordingHost host;
    Status run = RunWindowShellModule(c.module, host, WindowOptions{}, {});
    ASSERT_FALSE(run) << c.what;
    EXPECT_TRUE(run.error().Is(ErrNoWebView)) << c.what << ": " << run.error().Text();
    EXPECT_NE(run.error().Text().find(c.mustSay), std::string::npos) << c.what << ": " << run.error().Text();
    EXPECT_TRUE(host.calls.empty()) << c.what;
  }
}

}  // namespace
}  // namespace quorvane::platform
