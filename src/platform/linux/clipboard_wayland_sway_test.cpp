// Clipboard capture and writing on a real Wayland compositor: headless sway, which
// speaks the wlroots data-control protocol, with wl-copy and wl-paste as the other
// programs.

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.h"
#include "common/log.h"
#include "common/utf8.h"
#include "platform/clipboard_source.h"
#include "platform/linux/clipboard_linux.h"
#include "platform/linux/clipboard_wayland.h"
#include "platform/linux/headless_sway.h"
#include "platform/testing/clipboard_watch_log.h"

namespace quorvane::platform {
namespace {
using namespace std::chrono_literals;
using testing::HeadlessSway;

// Exercises clipboard reading, watching and writing against a real headless compositor, with
// separate programs on the other side. The fixture holds one compositor and one source opened on
// it. A copy reaches the source asynchronously, so the fixture's read helpers poll until the
// expected content shows. The test of marked offers talks to two data-control clients directly and
// orders them with a sync instead of polling. The last test stops the compositor and expects
// errors rather than waits.
std::string imageOf(const char* format, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // A new pixbuf's pixels are uninitialised, so they are filled. It has no alpha channel, so the
  // last byte of the RGBA colour has no effect.
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr);
  // Built from pointer and length because encoded images contain zero bytes.
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

class WaylandClipboardSway : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so `source_` is never used while
    // null.
    if (!sway_.Ok()) GTEST_SKIP() << sway_.Why();
    auto source = OpenClipboardSourceWayland();
    ASSERT_TRUE(source.has_value()) << source.error().Text();
    source_ = std::move(*source);
  }

  // The clipboard read until `ready` holds: a copy the compositor announced a moment
  // ago may still be on its way to us.
  ClipboardContent ReadUntil(const std::function<bool(const ClipboardContent&)>& ready) {
    ClipboardContent c;
    Eventually([&] {
      auto content = source_->Read();
      // A failed or empty reading resets `c`, so content from an earlier poll cannot linger.
      // Eventually's result is dropped: after a timeout the caller gets the last reading and must
      // check it itself.
      c = content && *content ? **content : ClipboardContent{};
      return ready(c);
    });
    return c;
  }
  ClipboardContent ReadText(const std::string& text) {
    return ReadUntil([&](const ClipboardContent& c) { return c.text == text; });
  }

  // Declared before `source_` so that it is destroyed after it: the source closes its connection
  // while the compositor object still exists.
  HeadlessSway sway_;
  std::unique_ptr<ClipboardSource> source_;
};

TEST_F(WaylandClipboardSway, CopiesOfEveryKindArriveWithTheSameChecksAsOnX11) {
  const std::string png = imageOf("png", 7, 5);
  struct Case {
    const char* what;
    std::string args;
    std::string input;
    std::function<void(const ClipboardContent&)> check;
  };
  const Case cases[] = {
      {"text", "", "  \n Grüße aus Wayland \n\n",
       [](const ClipboardContent& c) {
         EXPECT_EQ(c.text, "Grüße aus Wayland");
         EXPECT_TRUE(c.png.empty());
         EXPECT_EQ(c.sourceApp, "unknown");
         EXPECT_EQ(c.sourceTitle, "");
       }},
      {"png", "--type image/png", png,
       [&](const ClipboardContent& c) {
         EXPECT_TRUE(c.png == png);
         EXPECT_EQ(c.imageWidth, 7);
         EXPECT_EQ(c.imageHeight, 5);
         EXPECT_EQ(c.text, "");
       }},
      {"jpeg", "--type image/jpeg", imageOf("jpeg", 4, 3),
       [](const ClipboardContent& c) {
         // A JPEG is expected to arrive converted, so its bytes must parse as a PNG of the same 4
         // by 3 size.
         auto size = clipformats::PNGSize(c.png);
         ASSERT_TRUE(size.has_value());
         EXPECT_EQ(size->width, 4);
         EXPECT_EQ(c.imageHeight, 3);
       }},
      {"file list", "--type text/uri-list",
       "# from a file manager\r\nfile:///home/ann/My%20Report%C3%A9.pdf\r\nfile://elsewhere/etc/passwd\r\n"
       "file:///srv/data\r\n",
       [](const ClipboardContent& c) {
         // Of the four lines, the comment and the URI naming another host are dropped. In the rest
         // %20 becomes a space and %C3%A9 the two UTF-8 bytes of é.
         EXPECT_EQ(c.files, (std::vector<std::string>{"/home/ann/My Reporté.pdf", "/srv/data"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(sway_.WlCopy(c.args, c.input));
    c.check(ReadUntil([](const ClipboardContent& c) { return c.HasContent(); }));
    // The wait above accepts any content, so the clipboard must be seen empty before the next
    // case, or that case could check this one's copy.
    ASSERT_TRUE(sway_.WlCopy("--clear", ""));
    ASSERT_TRUE(Eventually([&] {
      auto content = source_->Read();
      return content && !*content;
    }));
  }
}

TEST_F(WaylandClipboardSway, OfferMarkedSecretIsNotRead) {
  // wl-copy offers one type per copy, so the password manager's offer (its secret
  // beside the mark) comes from a client of our own.
  auto manager = wlclip::DataControlClient::Open();
  auto reader = wlclip::DataControlClient::Open();
  ASSERT_TRUE(manager.has_value()) << manager.error().Text();
  ASSERT_TRUE(reader.has_value()) << reader.error().Text();
  struct Case {
    std::string hint;
    // Whitespace around the mark must not matter, and a mark other than "secret" does not block
    // reading. The empty hint stands for an offer with no mark at all.
    bool read;
  } cases[] = {{"secret", false}, {" secret\n", false}, {"", true}, {"public", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    std::vector<clipformats::Target> targets = {{"text/plain;charset=utf-8", "hunter2 " + c.hint}};
    if (!c.hint.empty()) targets.push_back({"x-kde-passwordManagerHint", c.hint});
    ASSERT_TRUE((*manager)->Offer(targets).has_value());
    // Offer returns after the compositor has answered the manager, and Sync after the reader has
    // handled the events sent before its own answer. Together they make Read see this case's
    // offer, not the previous one.
    ASSERT_TRUE((*reader)->Sync().has_value());
    auto content = (*reader)->Read();
    ASSERT_TRUE(content.has_value()) << content.error().Text();
    // A withheld offer reads as a success without content, not as an error.
    EXPECT_EQ(content->has_value(), c.read);
  }
}

TEST_F(WaylandClipboardSway, WatchFollowsABurstOfCopiesToTheLast) {
  testing::ClipboardWatchLog log(*source_);
  ASSERT_EQ(log.Why(), "");
  constexpr int kBurst = 25;
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(sway_.WlCopy("", "copy " + std::to_string(i)));
  // Only "copy 24" is awaited: offers arriving while the handler runs fold into one more call, so
  // earlier copies may never be logged.
  EXPECT_TRUE(log.WaitFor("copy " + std::to_string(kBurst - 1)));
  // Copies replaced mid-reading are skipped as busy, never mixed up.
  for (const std::string& s : log.Seen()) EXPECT_TRUE(s.starts_with("copy ") || s == "clipboard busy") << s;
  ASSERT_TRUE(sway_.WlCopy("", "after the burst"));
  EXPECT_TRUE(log.WaitFor("after the burst"));
}

TEST_F(WaylandClipboardSway, SetTextServesOtherProgramsUntilOneCopies) {
  std::string big;
  // Numbered lines make a lost, repeated or reordered chunk visible, and the multi-byte letters
  // can be split between two writes.
  for (int i = 0; big.size() < 1'500'000; ++i) big += "line " + std::to_string(i) + " ünïcödé\n";
  ASSERT_TRUE(ClipboardSetText(big).has_value());
  // Twice, long after the call returned, and by another program; far more than a pipe holds.
  EXPECT_TRUE(sway_.WlPaste("text/plain") == big);
  EXPECT_TRUE(sway_.WlPaste("UTF8_STRING") == big);
  // Reading trims the text and `big` ends in a newline, so waiting for the untrimmed text would
  // never succeed.
  EXPECT_TRUE(ReadText(std::string(TrimUnicodeSpace(big))).text == TrimUnicodeSpace(big));

  ASSERT_TRUE(ClipboardSetText("short").has_value());
  EXPECT_EQ(sway_.WlPaste("text/plain;charset=utf-8"), "short");
  ASSERT_TRUE(sway_.WlCopy("", "someone else"));
  EXPECT_EQ(ReadText("someone else").text, "someone else");
  ASSERT_TRUE(ClipboardSetText("mine again").has_value());
  EXPECT_EQ(ReadText("mine again").text, "mine again");
  EXPECT_EQ(sway_.WlPaste("text/plain"), "mine again");
}

TEST_F(WaylandClipboardSway, CopiesWhileTheLauncherWritesTheClipboard) {
  std::atomic<bool> failed{false};
  std::thread writer([&] {
    for (int i = 0; i < 40; ++i) {
      if (!ClipboardSetText("launcher " + std::to_string(i))) failed = true;
    }
  });
  // EXPECT rather than ASSERT: returning early would destroy the joinable `writer` and terminate
  // the process.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(sway_.WlCopy("", "other " + std::to_string(i)));
  // Joined before the final copies, since a late launcher write could otherwise replace "last
  // word".
  writer.join();
  EXPECT_FALSE(failed);
  // Whoever copied last, the clipboard and both clients go on working.
  ASSERT_TRUE(sway_.WlCopy("", "last word"));
  EXPECT_EQ(ReadText("last word").text, "last word");
  EXPECT_EQ(sway_.WlPaste("text/plain"), "last word");
  ASSERT_TRUE(ClipboardSetText("launcher again").has_value());
  EXPECT_EQ(sway_.WlPaste("text/plain"), "launcher again");
}

TEST_F(WaylandClipboardSway, CompositorGoingAwayIsReportedAndNothingHangs) {
  std::mutex mu;
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view line) {
    // Lines can come from the dispatch thread of either source, hence the lock.
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  auto source = OpenClipboardSourceWayland();
  ASSERT_TRUE(source.has_value());
  std::atomic<int> changes{0};
  auto watch = (*source)->Watch([&] { ++changes; });
  ASSERT_TRUE(watch.has_value());
  ASSERT_TRUE(ClipboardSetText("before").has_value());
  // Proves the watch is live before the compositor stops.
  ASSERT_TRUE(Eventually([&] { return changes > 0; }));

  sway_.Stop();
  auto reported = [&] {
    std::lock_guard lock(mu);
    return std::count(lines.begin(), lines.end(),
                      "Warning: clipboard history stopped following the Wayland clipboard: the Wayland compositor "
                      "closed the connection");
  };
  EXPECT_TRUE(Eventually([&] { return reported() == 2; }));  // the suite's source and this one
  // The sink refers to `mu` and `lines` on this stack frame, so it is removed before they go away.
  log::SetSink(nullptr);
  auto read = (*source)->Read();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Text(), "the Wayland compositor closed the connection");
  auto set = ClipboardSetText("after");
  ASSERT_FALSE(set.has_value());
  EXPECT_NE(set.error().Text().find("cannot set the clipboard"), std::string::npos) << set.error().Text();
  watch->reset();  // ends without waiting on the compositor
}

}  // namespace
}  // namespace quorvane::platform
