#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <atomic>
#include <cstring>

#include "common/eventually.h"
#include "platform/clipboard_source.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

// Puts the given formats on the clipboard at once, as another program would.
void offer(const std::vector<std::pair<UINT, std::string>>& formats) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  for (const auto& [format, bytes] : formats) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
    GlobalUnlock(memory);
    SetClipboardData(format, memory);
  }
  CloseClipboard();
}

std::string wideBytes(std::wstring_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)) +
         std::string(sizeof(wchar_t), '\0');
}

class WindowsClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = OpenClipboardSource();
    ASSERT_TRUE(opened.has_value());
    source_ = std::move(*opened);
  }
  std::unique_ptr<ClipboardSource> source_;
};

TEST_F(WindowsClipboardTest, TextSetHereIsReadBackTrimmed) {
  ASSERT_TRUE(ClipboardSetText("  grüße 日本 \n").has_value());
  auto read = source_->Read();
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->text, "grüße 日本");
}

TEST_F(WindowsClipboardTest, PasswordManagerMarksKeepContentOut) {
  DWORD no = 0, yes = 1;
  const std::string secret = wideBytes(L"hunter2");
  struct Case {
    const wchar_t* format;
    std::string value;
    bool captured;
  };
  for (const Case& c :
       {Case{L"ExcludeClipboardContentFromMonitorProcessing", "", false}, Case{L"Clipboard Viewer Ignore", "", false},
        Case{L"CanIncludeInClipboardHistory", std::string(reinterpret_cast<char*>(&no), 4), false},
        Case{L"CanIncludeInClipboardHistory", std::string(reinterpret_cast<char*>(&yes), 4), true}}) {
    SCOPED_TRACE(win::Narrow(c.format));
    offer({{CF_UNICODETEXT, secret}, {RegisterClipboardFormatW(c.format), c.value.empty() ? "x" : c.value}});
    auto read = source_->Read();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->has_value(), c.captured);
  }
}

TEST_F(WindowsClipboardTest, FileListsRichTextAndBitmapsAreRead) {
  // A file list: DROPFILES, then NUL-separated wide names ending in another NUL.
  std::wstring names = std::wstring(L"C:\\a b\\ä.txt") + L'\0' + L"D:\\x.png" + L'\0' + L'\0';
  DROPFILES header{};
  header.pFiles = sizeof header;
  header.fWide = TRUE;
  std::string drop(reinterpret_cast<const char*>(&header), sizeof header);
  drop.append(reinterpret_cast<const char*>(names.data()), names.size() * sizeof(wchar_t));
  // A 2 x 3 bottom-up 24-bit bitmap (rows padded to 8 bytes).
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = 2;
  bih.biHeight = 3;
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  bih.biCompression = BI_RGB;
  std::string dib(reinterpret_cast<const char*>(&bih), sizeof bih);
  dib.append(3 * 8, '\x40');
  offer({{CF_HDROP, drop}, {RegisterClipboardFormatW(L"Rich Text Format"), "{\\rtf1 caf\xe9}"}, {CF_DIB, dib}});

  auto read = source_->Read();
  ASSERT_TRUE(read.has_value() && read->has_value());
  const ClipboardContent& c = **read;
  EXPECT_EQ(c.files, (std::vector<std::string>{"C:\\a b\\ä.txt", "D:\\x.png"}));
  EXPECT_EQ(c.rtf, "{\\rtf1 caf\xEF\xBF\xBD}");
  EXPECT_EQ(c.imageWidth, 2);
  EXPECT_EQ(c.imageHeight, 3);
  EXPECT_EQ(c.png.substr(0, 8), "\x89PNG\r\n\x1a\n");

  // A bitmap claiming more rows than it holds is not an image.
  bih.biHeight = 300;
  std::string cut(reinterpret_cast<const char*>(&bih), sizeof bih);
  cut.append(3 * 8, '\x40');
  offer({{CF_DIB, cut}});
  auto none = source_->Read();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST_F(WindowsClipboardTest, TheWatchHearsNewContent) {
  std::atomic<int> changes = 0;
  auto watch = source_->Watch([&] { ++changes; });
  ASSERT_TRUE(watch.has_value()) << watch.error().Text();
  ASSERT_TRUE(ClipboardSetText("first").has_value());
  EXPECT_TRUE(Eventually([&] { return changes.load() >= 1; }));
  int seen = changes.load();
  ASSERT_TRUE(ClipboardSetText("second").has_value());
  EXPECT_TRUE(Eventually([&] { return changes.load() > seen; }));
  watch->reset();  // stops and joins without hanging
}

}  // namespace
}  // namespace quorvane::platform
