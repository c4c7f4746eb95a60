#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "common/eventually.h"
#include "platform/clipboard_source.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/windows/testing/wine.h"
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

// A file list as programs offer it: DROPFILES, then NUL-ended wide names.
std::string dropFiles(std::wstring_view names) {
  DROPFILES header{};
  header.pFiles = sizeof header;
  header.fWide = TRUE;
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) +
         std::string(reinterpret_cast<const char*>(names.data()), names.size() * sizeof(wchar_t));
}

// The BITMAPINFOHEADER a bitmap of CF_DIB starts with.
std::string bitmapHeader(LONG width, LONG height, WORD bits, DWORD compression) {
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  bih.biBitCount = bits;
  bih.biCompression = compression;
  return std::string(reinterpret_cast<const char*>(&bih), sizeof bih);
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

// What the history would capture: every change heard is read at once, as the
// clipboard history does, and the texts read are kept.
class Captured {
 public:
  explicit Captured(ClipboardSource& source) : source_(source) {}
  std::function<void()> OnChange() {
    return [this] {
      auto read = source_.Read();
      std::lock_guard lock(mu_);
      if (read && read->has_value()) texts_.push_back((*read)->text);
      ++reads_;
    };
  }
  bool Has(const std::string& text) {
    std::lock_guard lock(mu_);
    return std::ranges::find(texts_, text) != texts_.end();
  }
  int Reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  ClipboardSource& source_;
  std::mutex mu_;
  std::vector<std::string> texts_;  // guarded by mu_
  int reads_ = 0;                   // guarded by mu_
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
  // The names end with an empty one.
  std::string drop = dropFiles(std::wstring(L"C:\\a b\\ä.txt") + L'\0' + L"D:\\x.png" + L'\0' + L'\0');
  // A 2 x 3 bottom-up 24-bit bitmap (rows padded to 8 bytes).
  std::string dib = bitmapHeader(2, 3, 24, BI_RGB) + std::string(3 * 8, '\x40');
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
  offer({{CF_DIB, bitmapHeader(2, 300, 24, BI_RGB) + std::string(3 * 8, '\x40')}});
  auto none = source_->Read();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// What another program puts on the clipboard is read within the block it gave:
// a file list that does not end inside it, or that holds more names than kept, is
// no file list, and a bitmap whose colour masks are not whole bytes is no image.
TEST_F(WindowsClipboardTest, CraftedFileListsAndBitmapsAreReadWithinTheirBlocks) {
  std::wstring many;
  for (int i = 0; i < 20000; ++i) many += std::wstring(L"C:\\f") + L'\0';
  const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
  std::string rgb565 = bitmapHeader(1, 1, 32, BI_BITFIELDS) +
                       std::string(reinterpret_cast<const char*>(masks), sizeof masks) + std::string(4, '\x40');
  struct Case {
    const char* name;
    UINT format;
    std::string bytes;
  };
  const Case cases[] = {
      {"twenty thousand names", CF_HDROP, dropFiles(many + L'\0')},
      {"a list without its end", CF_HDROP, dropFiles(std::wstring(L"C:\\a") + L'\0' + std::wstring(64, L'b'))},
      {"masks of five and six bits", CF_DIB, rgb565},
  };
  for (const Case& c : cases) {
    offer({{CF_UNICODETEXT, wideBytes(L"beside it")}, {c.format, c.bytes}});
    auto read = source_->Read();
    ASSERT_TRUE(read.has_value() && read->has_value()) << c.name;
    EXPECT_EQ((*read)->text, "beside it") << c.name;
    EXPECT_EQ((*read)->files.size(), 0u) << c.name;
    EXPECT_EQ((*read)->imageWidth, 0) << c.name;
  }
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

// Text another program sets is captured through the listener; text it marks for
// monitors to leave alone is heard but never read.
TEST_F(WindowsClipboardTest, TheListenerCapturesTextButNotMarkedContent) {
  Captured captured(*source_);
  auto watch = source_->Watch(captured.OnChange());
  ASSERT_TRUE(watch.has_value()) << watch.error().Text();

  offer({{CF_UNICODETEXT, wideBytes(L"plain text ü")}});
  EXPECT_TRUE(Eventually([&] { return captured.Has("plain text ü"); }));
  const int before = captured.Reads();
  offer({{CF_UNICODETEXT, wideBytes(L"hunter2")},
         {RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing"), "x"}});
  // The listener read the clipboard while it held the marked text.
  ASSERT_TRUE(Eventually([&] { return captured.Reads() > before; }));
  offer({{CF_UNICODETEXT, wideBytes(L"after the secret")}});
  EXPECT_TRUE(Eventually([&] { return captured.Has("after the secret"); }));
  EXPECT_FALSE(captured.Has("hunter2"));
}

// Under Wine the Windows clipboard is the X display's: text an X program copies
// reaches the listener.
TEST_F(WindowsClipboardTest, TextCopiedOnTheXSideArrives) {
  if (!testing::RunningUnderWine()) GTEST_SKIP() << "the X side exists only under Wine";
  if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0) GTEST_SKIP() << "no X display (DISPLAY is not set)";
  const std::filesystem::path xclip = L"Z:\\usr\\bin\\xclip";
  if (!std::filesystem::exists(xclip)) GTEST_SKIP() << "xclip is not installed";

  Captured captured(*source_);
  auto watch = source_->Watch(captured.OnChange());
  ASSERT_TRUE(watch.has_value()) << watch.error().Text();
  const std::string name = "qv-xclip-" + std::to_string(GetCurrentProcessId()) + ".txt";
  const std::filesystem::path file = testing::ScratchDir() / name;
  ASSERT_TRUE(WriteFileAtomic(file, "copied on the X side ü").has_value());
  // xclip stays behind serving the selection until another program takes it.
  Status copied =
      StartProcess({win::PathText(xclip), "-selection", "clipboard", "-i", "/tmp/" + name}, std::chrono::seconds(60));
  ASSERT_TRUE(copied.has_value()) << copied.error().Text();
  EXPECT_TRUE(Eventually([&] { return captured.Has("copied on the X side ü"); }));
  ASSERT_TRUE(ClipboardSetText("taken back").has_value());
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

}  // namespace
}  // namespace quorvane::platform
