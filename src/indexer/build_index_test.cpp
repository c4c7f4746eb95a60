#include "indexer/build_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "common/testing/scratch_dir.h"
#include "common/thread_annotations.h"
#include "indexer/cache_database.h"
#include "indexer/file_index.h"

namespace quorvane::indexer {
namespace {

// A volume of n entries: folders of ten below the root (reference 5).
std::vector<FileEntry> volume(std::size_t n) {
  std::vector<FileEntry> entries;
  for (std::uint64_t ref = 100; entries.size() < n; ++ref) {
    const bool dir = ref % 10 == 0;
    const std::uint64_t parent = ref < 110 ? 5 : (ref / 10 - 1) * 10;
    entries.push_back({(dir ? "dir" : "report") + std::to_string(ref) + (dir ? "" : ".txt"), ref, parent,
                       dir ? kAttributeDirectory : 0u, FileTimeFromUnix(1700000000)});
  }
  return entries;
}

// The first build answers searches once its walk is turned into records: it
// reports the index ready before its save, the save trails behind it with the
// save's own reports, and the next start loads what it saved.
TEST(BuildIndex, AFirstBuildIsSearchableBeforeItsSaveTrailingIt) {
  log::SetSink([](std::string_view) {});
  const ScratchDir tmp("qv-build");
  const PathStyle style = PathStyle::Posix();
  constexpr std::size_t kEntries = 20000;
  auto opened = BinaryCache::Open(tmp.Path(), style);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  std::shared_ptr<BinaryCache> cache = std::move(*opened);
  {
    FileIndex index(style);
    index.AttachCache(cache);
    Mutex mu;
    std::vector<ProgressEvent> events;
    std::vector<std::size_t> answersWhenSaveBegan;
    index.SetProgressReporter([&](ProgressEvent e) {
      // The first report of the save: the index answers already.
      const bool saveBegins = e.Phase == phase::kCacheSave && e.Current == 0;
      const std::size_t answers = saveBegins ? index.SmartSearch("report19999").size() : 0;
      MutexLock lock(mu);
      if (saveBegins) answersWhenSaveBegan.push_back(answers);
      if (e.Phase != phase::kScan) events.push_back(std::move(e));
    });
    auto built = BuildIndex(index, cache.get(), [] { return volume(kEntries); });
    ASSERT_TRUE(built.has_value()) << built.error().Text();
    EXPECT_EQ(*built, BuildSource::kScan);
    ASSERT_TRUE(cache->Flush().has_value());

    MutexLock lock(mu);
    EXPECT_EQ(answersWhenSaveBegan, std::vector<std::size_t>{1});
    ASSERT_GE(events.size(), 3u);
    const auto n = static_cast<std::int64_t>(kEntries);
    EXPECT_EQ(events.front(), (ProgressEvent{"finalize", "Index ready (20000 entries)", n, n, true}));
    EXPECT_EQ(events[1], (ProgressEvent{"cache_save", "Writing SQLite cache", 0, n, true}));
    EXPECT_EQ(events.back(), (ProgressEvent{"cache_save", "SQLite cache written", n, n, true}));
  }

  FileIndex again(style);
  again.AttachCache(cache);
  auto built = BuildIndex(again, cache.get(), []() -> Expected<std::vector<FileEntry>> { return Fail("not walked"); });
  ASSERT_TRUE(built.has_value()) << built.error().Text();
  EXPECT_EQ(*built, BuildSource::kCache);
  EXPECT_EQ(again.GetFileCount(), static_cast<std::int64_t>(kEntries));
  EXPECT_EQ(again.SmartSearch("report19999").size(), 1u);
  log::SetSink(nullptr);
}

}  // namespace
}  // namespace quorvane::indexer
