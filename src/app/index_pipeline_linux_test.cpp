// What the product index keeps private with POSIX modes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/index_pipeline.h"
#include "common/log.h"
#include "common/testing/scoped_env.h"
#include "common/testing/scratch_dir.h"

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;

// The cache names every file on the disk: it is kept from other local users, also
// when an older install left it open.
TEST(IndexPipeline, CacheFilesArePrivateAndAnOpenOldCacheIsTightened) {
  // Silences the log for this test; the last line of the test sets the sink back.
  log::SetSink([](std::string_view) {});
  const ScratchDir tmp("qv-pipeline-modes");
  const fs::path base = tmp.Path();
  fs::create_directories(base / "vol");
  std::ofstream(base / "vol" / "a.txt") << "x";
  // XDG_CACHE_HOME below points at the parent of this folder, so the index takes it for its own
  // existing cache.
  const fs::path cache = base / "cache" / "quorvane";
  fs::create_directories(cache);
  std::ofstream(cache / "file_index.db-journal");
  const auto open = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  // Mode 0644 on the file and 0755 on the folder play the older install, readable by every local
  // user.
  fs::permissions(cache / "file_index.db-journal", open);
  fs::permissions(cache, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  const ScopedEnv home("HOME", (base / "home").string());
  const ScopedEnv dataHome("XDG_DATA_HOME", (base / "data").string());
  const ScopedEnv cacheHome("XDG_CACHE_HOME", (base / "cache").string());

  {
    // The root is not "/", so the database goes into a folder below "roots", and the walk has to
    // cover nested folders as well.
    std::unique_ptr<SearchIndex> index = NewProductIndex(base / "vol");
    ASSERT_TRUE(index->BuildIndex().has_value());
    index->Close();
  }
  int files = 0;
  // The iterator visits only what lies inside the folder, so the folder's own mode is checked
  // here.
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::mask, fs::perms::owner_all);
  for (const auto& entry : fs::recursive_directory_iterator(cache)) {
    // symlink_status reads the mode of the entry itself and does not follow a link.
    const fs::perms mode = entry.symlink_status().permissions() & fs::perms::mask;
    if (entry.is_directory()) {
      EXPECT_EQ(mode, fs::perms::owner_all) << entry.path();
    } else {
      ++files;
      EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write) << entry.path();
    }
  }
  // Without a count the loop would also pass on a cache that holds no files.
  EXPECT_GE(files, 2) << "the old journal and the new database at least";
  EXPECT_TRUE(fs::exists(cache / "roots")) << "the own folder of a volume root other than /";
  log::SetSink(nullptr);
}

}  // namespace
}  // namespace quorvane::app
