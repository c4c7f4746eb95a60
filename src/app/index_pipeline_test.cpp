#include "app/index_pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/eventually.h"
#include "common/log.h"
#include "common/path_text.h"
#include "common/testing/scoped_env.h"
#include "common/testing/scratch_dir.h"
#include "platform/testing/wine.h"

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;

bool found(SearchIndex& index, std::string_view name) { return !index.SmartSearch(name).empty(); }

// The product's index over a folder: built by a walk, then kept current by its
// watcher, and loaded from its cache database on the next start.
TEST(IndexPipeline, WatcherKeepsTheBuiltIndexCurrentAcrossARestart) {
  log::SetSink([](std::string_view) {});
  const ScratchDir tmp("qv-pipeline");
  const fs::path base = tmp.Path();
  const fs::path vol = base / "vol";
  fs::create_directories(base / "home");
  fs::create_directories(vol / "music");
  std::ofstream(vol / "song.mp3") << "x";
  std::ofstream(vol / "music" / "old.mp3") << "x";
  // The cache database goes below XDG_CACHE_HOME on Linux and LOCALAPPDATA on Windows.
  const ScopedEnv cacheHome("XDG_CACHE_HOME", PathToUtf8(base / "cache"));
  const ScopedEnv dataHome("XDG_DATA_HOME", PathToUtf8(base / "data"));
  const ScopedEnv localAppData("LOCALAPPDATA", PathToUtf8(base / "data"));
  const ScopedEnv home("HOME", PathToUtf8(base / "home"));
  // Wine 8's recursive directory watch reports nothing inside folders that existed
  // before the watch began; there the changes are made in the watched folder itself
  // and in a folder made later only.
  const bool olderFoldersReport = !platform::testing::RunningUnderWine();

  {
    std::unique_ptr<SearchIndex> index = NewProductIndex(vol);
    ASSERT_TRUE(index->BuildIndex().has_value());
    EXPECT_EQ(index->GetFileCount(), 3);
    std::unique_ptr<IndexWatcher> watcher = index->NewWatcher();
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(watcher->Start().has_value());
    std::ofstream(vol / "ballad.mp3") << "x";
    fs::remove(vol / "song.mp3");
    fs::create_directories(vol / "later");
    ASSERT_TRUE(Eventually([&] { return found(*index, "later"); }));
    std::ofstream(vol / "later" / "live.mp3") << "x";
    if (olderFoldersReport) {
      std::ofstream(vol / "music" / "hymn.mp3") << "x";
      fs::remove(vol / "music" / "old.mp3");
    }
    EXPECT_TRUE(Eventually([&] {
      return found(*index, "ballad") && !found(*index, "song") && found(*index, "live") &&
             (!olderFoldersReport || (found(*index, "hymn") && !found(*index, "old")));
    }));
    watcher->Stop();
    index->Close();
  }
  // Made while the launcher was not running: the cached start loads the index as
  // saved, and its watcher catches up.
  std::ofstream(vol / "music" / "offline.mp3") << "x";
  {
    std::unique_ptr<SearchIndex> index = NewProductIndex(vol);
    ASSERT_TRUE(index->BuildIndex().has_value());
    EXPECT_EQ(index->GetFileCount(), 5);
    EXPECT_TRUE(found(*index, "ballad"));
    EXPECT_TRUE(found(*index, "live"));
    EXPECT_FALSE(found(*index, "song"));
    EXPECT_FALSE(found(*index, "offline"));
    std::unique_ptr<IndexWatcher> watcher = index->NewWatcher();
    ASSERT_TRUE(watcher->Start().has_value());
    EXPECT_TRUE(Eventually([&] { return found(*index, "offline"); }));
    EXPECT_EQ(index->GetFileCount(), 6);
    watcher->Stop();
    index->Close();
  }
  log::SetSink(nullptr);
}

}  // namespace
}  // namespace quorvane::app
