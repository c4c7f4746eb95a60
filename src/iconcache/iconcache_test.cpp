/*
 * Checks how a path's icon becomes a PNG data URL, and what is cached on the way, mostly against a
 * fake source that takes the icon from the file's extension. The fake counts two stages apart:
 * obtaining the icon of a path, and drawing it by key. A cached path moves neither count, while a
 * new path of a known type moves only the first. The last test runs the default source on a real
 * file and reads the PNG header bytes.
 */
#include "iconcache/iconcache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "common/log.h"
#include "common/path_text.h"
#include "common/random.h"
#include "common/testing/scoped_env.h"
#include "common/testing/scratch_dir.h"

namespace quorvane::iconcache {
namespace {
namespace fs = std::filesystem;

TEST(ShouldUseNativeIconTest, DocumentsArchivesAndFoldersUseThePageArtwork) {
  // Letter case is ignored and the last extension decides, so backup.tar.gz matches while
  // archive.tgz does not. A bare ".gz" counts as an extension here, though std::filesystem would
  // give that name none. Dots in folder names must not count: "C:\a.zip\inner" is native only if
  // the backslash separates on every platform.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"C:\\Users\\a\\report.PDF", false},
      {"/home/a/backup.tar.gz", false},
      {"/x/deck.pptx", false},
      {"/x/sheet.XLSX", false},
      {"/x/letter.doc", false},
      {"/x/a.7z", false},
      {"/x/.gz", false},
      {"C:\\setup.exe", true},
      {"/home/a/notes.txt", true},
      {"/usr/bin/Makefile", true},
      {"/data.v2/readme", true},
      {"C:\\a.zip\\inner", true},
      {"/x/archive.tgz", true},
      {"", true},
  };
  for (const auto& [path, native] : cases) EXPECT_EQ(ShouldUseNativeIcon(path, false), native) << path;
  // The folder flag outweighs the name: notes.txt is native as a file but not as a folder.
  EXPECT_FALSE(ShouldUseNativeIcon("/home/a/music", true));
  EXPECT_FALSE(ShouldUseNativeIcon("/home/a/notes.txt", true));
}

// An icon source whose icon is the file's extension, counting what it is asked.
struct FakeSource {
  // Both callbacks take it, so they may run on several threads; the tests read the counters
  // without it, after the cache call has returned.
  std::mutex mu;
  // Counts attempts: a path that fails is counted too.
  int obtained = 0;
  std::map<std::string, int> rendered;  // icon key → draws
  int lastSize = 0;
  bool renderFails = false;

  // The callbacks hold this object's address, so it must stay in place and outlive the cache made
  // from it.
  IconSource Source() {
    return IconSource{
        .obtain = [this](const fs::path& path, bool isDir, int size) -> Expected<platform::IconHandle> {
          std::lock_guard lock(mu);
          ++obtained;
          lastSize = size;
          if (path.stem() == "broken") return Fail("no icon");
          // Every file of one extension gets the same key, which is what lets the cache share a
          // drawing. An empty path has the empty key.
          std::string key = isDir ? "folder" : path.extension().string();
          return platform::IconHandle{.key = key, .icon = key};
        },
        .render = [this](const platform::IconHandle& handle, int size) -> Expected<std::string> {
          std::lock_guard lock(mu);
          // Comes before the count, so a failed draw does not show in `rendered`; the empty image
          // below does.
          if (renderFails) return Fail("draw failed");
          ++rendered[handle.key];
          if (handle.key == ".empty") return std::string();
          return "png" + handle.key + std::to_string(size);
        },
    };
  }
};

class IconCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink writes into this fixture, so TearDown has to take it off before the fixture is
    // destroyed.
    log::SetSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { log::SetSink(nullptr); }

  static std::string URL(const std::string& png) { return "data:image/png;base64," + Base64Encode(png); }

  FakeSource fake_;
  // Declared after fake_, so it is built from a finished source and destroyed before it.
  IconCache cache_{fake_.Source()};
  std::vector<std::string> lines_;
};

TEST_F(IconCacheTest, PathsAreCachedWithoutLetterCaseAndFoldersApart) {
  std::string first = cache_.GetIconData("/Docs/Notes.txt", false);
  EXPECT_EQ(first, URL("png.txt48"));
  EXPECT_EQ(cache_.GetIconData("/docs/NOTES.txt", false), first);
  EXPECT_EQ(fake_.obtained, 1) << "a warm cache asks the desktop nothing";
  EXPECT_EQ(cache_.GetIconData("/Docs/Notes.txt", true), URL("pngfolder48"));
  EXPECT_EQ(fake_.obtained, 2);
  // The empty path is cached like any other: its key is "", so the drawing is "png" + "" + "48",
  // and two calls ask the source once.
  EXPECT_EQ(cache_.GetIconData("", false), URL("png48"));
  EXPECT_EQ(cache_.GetIconData("", false), URL("png48"));
  EXPECT_EQ(fake_.obtained, 3);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(IconCacheTest, EachDistinctIconIsDrawnOncePerSize) {
  for (int i = 0; i < 100; ++i) {
    static const char* kExt[] = {".txt", ".png", ".sh"};
    // A hundred different paths cycle through three extensions: each path has to be obtained, but
    // only three icons drawn.
    cache_.GetIconData("/files/f" + std::to_string(i) + kExt[i % 3], false);
  }
  EXPECT_EQ(fake_.obtained, 100);
  EXPECT_EQ(fake_.rendered, (std::map<std::string, int>{{".png", 1}, {".sh", 1}, {".txt", 1}}));

  // The size is part of a drawing's identity: .txt exists at 48 already, and asking for 32 draws
  // it a second time.
  EXPECT_EQ(cache_.ExtractIconData("/other/x.txt", false, 32).value(), URL("png.txt32"));
  EXPECT_EQ(fake_.rendered[".txt"], 2);
  EXPECT_EQ(cache_.ExtractIconData("/other/y.txt", false, 0).value(), URL("png.txt48")) << "0 means 48";
  // The source is asked for 48, so the 0 is replaced before the call, and the existing 48 drawing
  // is found again.
  EXPECT_EQ(fake_.lastSize, 48);
  EXPECT_EQ(fake_.rendered[".txt"], 2);
}

TEST(IconCacheBudgetTest, PathsAndIconsAreBoundByBytesLeastRecentlyUsedFirst) {
  FakeSource fake;
  // Room for about ten path entries and two drawn icons.
  constexpr std::size_t kEntry = ByteLru<std::string>::kEntryOverhead + 64;
  IconCache cache(fake.Source(), CacheBudget{.paths = 10 * kEntry, .icons = 2 * kEntry});
  auto path = [](int i, const char* ext) { return "/many/file" + std::to_string(i) + ext; };

  // Thousands of paths of one type: one drawing, and only the latest paths kept.
  for (int i = 0; i < 5000; ++i) {
    cache.GetIconData(path(i, ".txt"), false);
    cache.GetIconData(path(0, ".txt"), false);  // kept in use throughout
  }
  EXPECT_EQ(fake.rendered[".txt"], 1) << "one drawn icon serves every path of its type";
  // Later checks compare with this snapshot, so they see only what the calls below add.
  int obtained = fake.obtained;
  cache.GetIconData(path(0, ".txt"), false);
  cache.GetIconData(path(4999, ".txt"), false);
  EXPECT_EQ(fake.obtained, obtained) << "recently used paths stay";
  cache.GetIconData(path(1, ".txt"), false);
  EXPECT_EQ(fake.obtained, obtained + 1) << "the least recently used path was let go";

  // A third icon pushes out the least recently used of the two drawn ones; its paths
  // then draw it again.
  cache.GetIconData(path(1, ".png"), false);
  // A hit on a cached path must refresh its drawing as well. Otherwise .png would be the newer of
  // the two, .sh would push out .txt, and the next .txt request would draw it a second time.
  cache.GetIconData(path(0, ".txt"), false);  // .txt is now the more recent
  cache.GetIconData(path(1, ".sh"), false);
  EXPECT_EQ(cache.GetIconData(path(0, ".txt"), false), "data:image/png;base64," + Base64Encode("png.txt48"));
  EXPECT_EQ(fake.rendered[".txt"], 1);
  // A new path, so the source is asked again, and its .png drawing was the one pushed out by .sh.
  cache.GetIconData(path(2, ".png"), false);
  EXPECT_EQ(fake.rendered[".png"], 2);
}

TEST_F(IconCacheTest, FailuresAreLoggedEachTimeAndRetried) {
  EXPECT_EQ(cache_.GetIconData("/x/broken.txt", false), "");
  EXPECT_EQ(cache_.GetIconData("/x/broken.txt", false), "");
  EXPECT_EQ(fake_.obtained, 2);
  EXPECT_EQ(lines_, std::vector<std::string>(2, "icon extract failed for /x/broken.txt: no icon"));

  // Here obtaining works and only the draw fails; the retry must succeed, so the failure may not
  // be kept under the path or the icon.
  fake_.renderFails = true;
  EXPECT_EQ(cache_.GetIconData("/x/a.md", false), "");
  fake_.renderFails = false;
  EXPECT_EQ(cache_.GetIconData("/x/a.md", false), URL("png.md48"));
  EXPECT_EQ(lines_.back(), "icon extract failed for /x/a.md: draw failed");

  // An empty image is no icon, but not a failure either.
  lines_.clear();
  EXPECT_EQ(cache_.GetIconData("/x/a.empty", false), "");
  EXPECT_EQ(cache_.GetIconData("/x/a.empty", false), "");
  // Two attempts each for broken.txt, a.md and a.empty.
  EXPECT_EQ(fake_.obtained, 6) << "not cached";
  EXPECT_TRUE(lines_.empty());
}

TEST_F(IconCacheTest, FillIconsCoversTheFirstHundredRecords) {
  std::vector<indexer::FileInfo> records(102);
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].Path = "/r/file" + std::to_string(i) + ".txt";
    // A marker that tells a record set to "no icon" from one never touched.
    records[i].IconData = "stale";
  }
  records[0].Path = "/r/music";
  records[0].IsDir = true;
  records[1].Path = "/r/report.pdf";
  cache_.FillIcons(records);
  EXPECT_EQ(records[0].IconData, "");
  EXPECT_EQ(records[1].IconData, "");
  EXPECT_EQ(records[2].IconData, URL("png.txt48"));
  EXPECT_EQ(records[99].IconData, URL("png.txt48"));
  EXPECT_EQ(records[100].IconData, "stale");
  // Records 2 to 99 make 98 requests: the folder and the PDF need none, and 100 and 101 lie past
  // the limit.
  EXPECT_EQ(fake_.obtained, 98) << "asked as files, for native icons only";
}

TEST(IconCacheDesktopTest, RealIconsArePngDataURLsOf48Pixels) {
  const ScratchDir tmp("qv-iconcache");
  const fs::path dir = tmp.Path();
  // The icon theme is looked up from the home folder on Linux.
  const ScopedEnv home("HOME", PathToUtf8(dir));
  const ScopedEnv dataHome("XDG_DATA_HOME", PathToUtf8(dir / "data"));
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // icon is asked for.
  std::ofstream(dir / "notes.txt") << "hello";

  IconCache cache;
  std::string url = cache.GetIconData(PathToUtf8(dir / "notes.txt"), false);
  ASSERT_TRUE(url.starts_with("data:image/png;base64,")) << url.substr(0, 80);
  // 22 is the length of "data:image/png;base64,".
  auto png = Base64Decode(url.substr(22));
  ASSERT_TRUE(png.has_value());
  // Covers all that is read below: 8 bytes of signature, 4 of chunk length, 4 of type, 8 of width
  // and height, then bit depth and colour type.
  ASSERT_GE(png->size(), 26u);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  // Width and height are big-endian, 0x30 being 48. The explicit length keeps the zero bytes, at
  // which a plain literal would end.
  EXPECT_EQ(png->substr(16, 8), std::string("\0\0\0\x30\0\0\0\x30", 8)) << "48 × 48";
  EXPECT_EQ(png->substr(24, 2), std::string("\x08\x06", 2)) << "8-bit RGBA";
}

}  // namespace
}  // namespace quorvane::iconcache
