// The clipboard history of the whole application on a Wayland desktop: copies made
// with wl-copy on headless sway reach GetClipboardItems through the platform's own
// choice of clipboard source.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "common/eventually.h"
#include "common/log.h"
#include "common/testing/scratch_dir.h"
#include "platform/browser_shell.h"
#include "platform/linux/clipboard_wayland.h"
#include "platform/linux/headless_sway.h"

namespace quorvane::app {
namespace {
namespace fs = std::filesystem;

const platform::EmbeddedFile kPage[] = {{"index.html", "<!doctype html>"}};

// A 6x4 PNG of one colour.
const std::string kPNG(
    "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x06\x00\x00\x00\x04\x08\x02\x00\x00\x00\x22\x66\xd9\x14"
    "\x00\x00\x00\x11IDAT\x78\xda\x63\x38\x63\x9c\x86\x86\x18\xc8\x15\x02\x00\x01\xf7\x21\x79\x9d\x6c\x3a\xcf"
    "\x00\x00\x00\x00IEND\xae\x42\x60\x82",
    74);

TEST(AppClipboardWayland, CopiesWithWlCopyArriveAndASecretDoesNot) {
  platform::testing::HeadlessSway sway;
  if (!sway.Ok()) GTEST_SKIP() << sway.Why();
  ScopedEnv noDisplay("DISPLAY", std::nullopt);

  // A password manager's copy is on the clipboard when the launcher starts; the first
  // reading of the clipboard, at start, meets it.
  auto passwordManager = platform::wlclip::DataControlClient::Open();
  ASSERT_TRUE(passwordManager.has_value()) << passwordManager.error().Text();
  ASSERT_TRUE((*passwordManager)
                  ->Offer({{"text/plain;charset=utf-8", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}})
                  .has_value());

  ScratchDir config("qv-app-wayland");
  Parts parts;
  parts.configDir = [&]() -> Expected<fs::path> { return config.Path(); };
  parts.newClipboard = [](std::vector<clipboard::Option> options) { return clipboard::NewManager(std::move(options)); };
  App app(std::move(parts));
  platform::BrowserShell shell(app, LauncherWindowOptions(), kPage, 0);
  ASSERT_TRUE(shell.Start().has_value());
  EXPECT_EQ(app.GetClipboardItems(""), OrderedJson::array());

  auto newest = [&] {
    OrderedJson items = app.GetClipboardItems("");
    return items.empty() ? OrderedJson::object() : items.front();
  };
  ASSERT_TRUE(sway.WlCopy("", "  copied on Wayland \n"));
  ASSERT_TRUE(Eventually([&] { return newest().value("text", "") == "copied on Wayland"; })) << newest();
  EXPECT_EQ(newest()["type"], "text");
  EXPECT_EQ(newest()["sourceApp"], "unknown");

  ASSERT_TRUE(sway.WlCopy("--type image/png", kPNG));
  ASSERT_TRUE(Eventually([&] { return newest()["type"] == "image"; })) << newest();
  EXPECT_EQ(newest()["imageWidth"], 6);
  EXPECT_EQ(newest()["imageHeight"], 4);
  EXPECT_EQ(newest()["mimeType"], "image/png");
  EXPECT_TRUE(newest()["imageData"].get<std::string>().starts_with("data:image/png;base64,"));

  ASSERT_TRUE(sway.WlCopy("--type text/uri-list", "file:///home/ann/a%20b.txt\r\nfile:///srv/c\r\n"));
  ASSERT_TRUE(Eventually([&] { return newest().contains("files"); })) << newest();
  EXPECT_EQ(newest()["files"], OrderedJson::array({"/home/ann/a b.txt", "/srv/c"}));

  OrderedJson items = app.GetClipboardItems("");
  EXPECT_EQ(items.size(), 3u) << items;
  EXPECT_EQ(items.dump().find("hunter2"), std::string::npos) << items;

  // The compositor going away ends the capture, says so, and leaves the history as it was.
  std::mutex mu;
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  sway.Stop();
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return std::find(lines.begin(), lines.end(),
                     "Warning: clipboard history stopped following the Wayland clipboard: the Wayland compositor "
                     "closed the connection") != lines.end();
  }));
  EXPECT_EQ(app.GetClipboardItems(""), items);
  shell.RequestQuit();
  shell.Wait();
  log::SetSink(nullptr);
}

}  // namespace
}  // namespace quorvane::app
