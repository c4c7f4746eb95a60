#include "platform/windows/webview_runtime_loader.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "common/testing/scoped_env.h"
#include "common/testing/scratch_dir.h"
#include "platform/helper_process.h"
#include "platform/shell.h"
#include "platform/windows/testing/wine.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

// The tests' own WebView2Loader.dll (testing/fake_webview2_loader.cpp), built into
// a folder of its own beside the tests.
fs::path fakeLoader() { return ProgramDir().value() / "fake-webview2-loader" / kWebView2LoaderName; }

fs::path modulePath(HMODULE module) {
  std::wstring buf(MAX_PATH, L'\0');
  buf.resize(GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size())));
  return fs::path(buf);
}

class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// A loader planted in the working folder or on PATH would run in the launcher with
// the user's rights; only the program's own folder is looked in, by full path.
TEST(WebView2Loader, OneInTheWorkingFolderOrOnPathIsNeverLoaded) {
  ScratchDir scratch("qv-loader", testing::ScratchDir());
  fs::path working = scratch.Path() / "working", onPath = scratch.Path() / "on-path", empty = scratch.Path() / "empty";
  for (const fs::path& dir : {working, onPath, empty}) fs::create_directories(dir);
  fs::copy_file(fakeLoader(), working / kWebView2LoaderName);
  fs::copy_file(fakeLoader(), onPath / kWebView2LoaderName);
  const char* path = std::getenv("PATH");
  ScopedEnv pathEnv("PATH", win::PathText(onPath) + ";" + (path != nullptr ? path : ""));
  CurrentFolder cd(working);

  auto loader = LoadWebView2Loader(empty);
  ASSERT_FALSE(loader.has_value());
  EXPECT_NE(loader.error().Text().find(win::PathText(empty / kWebView2LoaderName)), std::string::npos)
      << loader.error().Text();
  for (const fs::path& planted : {working / kWebView2LoaderName, onPath / kWebView2LoaderName}) {
    EXPECT_EQ(GetModuleHandleW(planted.c_str()), nullptr) << win::PathText(planted) << " was loaded";
  }

  EXPECT_FALSE(LoadWebView2Loader(fs::path("empty")).has_value()) << "a relative folder names the working folder";
}

TEST(WebView2Loader, TheOneBesideTheProgramIsLoadedFromThere) {
  auto dir = ProgramDir();
  ASSERT_TRUE(dir.has_value()) << dir.error().Text();
  auto loader = LoadWebView2Loader(*dir);
  ASSERT_TRUE(loader.has_value()) << loader.error().Text();
  EXPECT_TRUE(fs::equivalent(modulePath(loader->module), *dir / kWebView2LoaderName));
  auto version = loader->runtimeVersion();
  if (testing::RunningUnderWine()) {
    // Wine cannot run the runtime, and the SDK's loader finds none.
    ASSERT_FALSE(version.has_value());
    EXPECT_EQ(version.error().Text(), "the WebView2 Runtime is not installed");
  } else if (version) {
    EXPECT_FALSE(version->empty());
  }
}

// Without a runtime the window shell fails before the application starts, saying
// what to install: the program then serves the browser shell (the smoke test shows
// that end to end).
TEST(WindowShell, WithoutTheRuntimeItEndsWithTheCauseAndNothingStarted) {
  auto dir = ProgramDir();
  ASSERT_TRUE(dir.has_value());
  auto loader = LoadWebView2Loader(*dir);
  ASSERT_TRUE(loader.has_value()) << loader.error().Text();
  if (loader->runtimeVersion()) GTEST_SKIP() << "a WebView2 Runtime is installed here";

  class NeverStarted : public ShellHost {
   public:
    void Startup(ShellContext&) override { ADD_FAILURE() << "started without a web view"; }
    void Shutdown() override { ADD_FAILURE() << "shut down without a web view"; }
    std::optional<OrderedJson> Call(std::string_view, const Json&) override { return std::nullopt; }
  } host;
  const EmbeddedFile files[] = {{"index.html", "<p>page</p>"}};
  Status run = RunWindowShell(host, WindowOptions{}, files);
  ASSERT_FALSE(run.has_value());
  EXPECT_TRUE(run.error().Is(ErrNoWebView));
  EXPECT_EQ(run.error().Text(),
            "the WebView2 Runtime is not installed; install the WebView2 Runtime "
            "(https://go.microsoft.com/fwlink/p/?LinkId=2124703) and start Quorvane again: no launcher window");
}

}  // namespace
}  // namespace quorvane::platform
