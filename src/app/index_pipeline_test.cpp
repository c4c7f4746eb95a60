#include "app/index_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/eventually.h"
#include "common/log.h"
#include "common/path_text.h"
#include "common/testing/scoped_env.h"
#include "common/testing/scratch_dir.h"

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The product's index over a folder: built by a walk, then kept current by its
// watcher, and loaded from its cache database on the next start.
TEST(IndexPipeline, WatcherKeepsTheBuiltIndexCurrentAcrossARestart) {
  log::SetSink([](std::string_view) {});
  const ScratchDir tmp("qv-pipeline");
  const fs::path base = tmp.Path();
  fs::create_directories(base / "home");
  fs::create_directories(base / "vol" / "music");
  std::ofstream(base / "vol" / "music" / "song.mp3") << "x";
  // The cache database goes below XDG_DATA_HOME on Linux and LOCALAPPDATA on Windows.
  const ScopedEnv dataHome("XDG_DATA_HOME", PathToUtf8(base / "data"));
  const ScopedEnv localAppData("LOCALAPPDATA", PathToUtf8(base / "data"));
  const ScopedEnv home("HOME", PathToUtf8(base / "home"));

  {
    std::unique_ptr<SearchIndex> index = NewProductIndex(base / "vol");
    ASSERT_TRUE(index->BuildIndex().has_value());
    EXPECT_EQ(index->GetFileCount(), 2);
    std::unique_ptr<IndexWatcher> watcher = index->NewWatcher();
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(watcher->Start().has_value());
    std::ofstream(base / "vol" / "music" / "ballad.mp3") << "x";
    fs::remove(base / "vol" / "music" / "song.mp3");
    EXPECT_TRUE(
        Eventually([&] { return !index->SmartSearch("ballad").empty() && index->SmartSearch("song").empty(); }));
    watcher->Stop();
    index->Close();
  }
  // Made while the launcher was not running: the cached start loads the index as
  // saved, and its watcher catches up.
  std::ofstream(base / "vol" / "music" / "offline.mp3") << "x";
  {
    std::unique_ptr<SearchIndex> index = NewProductIndex(base / "vol");
    ASSERT_TRUE(index->BuildIndex().has_value());
    EXPECT_EQ(index->GetFileCount(), 2);
    EXPECT_FALSE(index->SmartSearch("ballad").empty());
    EXPECT_TRUE(index->SmartSearch("song").empty());
    EXPECT_TRUE(index->SmartSearch("offline").empty());
    std::unique_ptr<IndexWatcher> watcher = index->NewWatcher();
    ASSERT_TRUE(watcher->Start().has_value());
    EXPECT_TRUE(Eventually([&] { return !index->SmartSearch("offline").empty(); }));
    EXPECT_EQ(index->GetFileCount(), 3);
    watcher->Stop();
    index->Close();
  }
  log::SetSink(nullptr);
}

}  // namespace
}  // namespace quorvane::app
