#include "app/index_pipeline.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/eventually.h"
#include "common/log.h"

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The product's index over a folder: built by a walk, then kept current by its
// watcher, and loaded from its cache database on the next start.
TEST(IndexPipeline, WatcherKeepsTheBuiltIndexCurrentAcrossARestart) {
  log::SetSink([](std::string_view) {});
  const fs::path base = fs::temp_directory_path() / ("qv-pipeline-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home");
  fs::create_directories(base / "vol" / "music");
  std::ofstream(base / "vol" / "music" / "song.mp3") << "x";
  const char* oldHome = std::getenv("HOME");
  const std::string home = oldHome != nullptr ? oldHome : "";
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  ::setenv("HOME", (base / "home").c_str(), 1);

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
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", home.c_str(), 1);
  log::SetSink(nullptr);
  fs::remove_all(base);
}

// The cache names every file on the disk: it is kept from other local users, also
// when an older install left it open.
TEST(IndexPipeline, CacheFilesArePrivateAndAnOpenOldCacheIsTightened) {
  log::SetSink([](std::string_view) {});
  const fs::path base = fs::temp_directory_path() / ("qv-pipeline-modes-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "vol");
  std::ofstream(base / "vol" / "a.txt") << "x";
  const fs::path cache = base / "data" / "quorvane";
  fs::create_directories(cache);
  std::ofstream(cache / "file_index.db-journal");
  const auto open = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(cache / "file_index.db-journal", open);
  fs::permissions(cache, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  const char* oldXdg = std::getenv("XDG_DATA_HOME");
  const std::string xdg = oldXdg != nullptr ? oldXdg : "";
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);

  {
    std::unique_ptr<SearchIndex> index = NewProductIndex(base / "vol");
    ASSERT_TRUE(index->BuildIndex().has_value());
    index->Close();
  }
  int files = 0;
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::mask, fs::perms::owner_all);
  for (const auto& entry : fs::recursive_directory_iterator(cache)) {
    const fs::perms mode = entry.symlink_status().permissions() & fs::perms::mask;
    if (entry.is_directory()) {
      EXPECT_EQ(mode, fs::perms::owner_all) << entry.path();
    } else {
      ++files;
      EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write) << entry.path();
    }
  }
  EXPECT_GE(files, 2) << "the old journal and the new database at least";
  EXPECT_TRUE(fs::exists(cache / "roots")) << "the own folder of a volume root other than /";

  if (oldXdg != nullptr) {
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  log::SetSink(nullptr);
  fs::remove_all(base);
}

}  // namespace
}  // namespace quorvane::app
