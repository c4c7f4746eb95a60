#include "indexer/volume_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/eventually.h"
#include "common/log.h"
#include "common/path_text.h"
#include "common/testing/log_capture.h"
#include "common/testing/scratch_dir.h"
#include "indexer/cache_database.h"
#include "indexer/usn_test_volume.h"
#include "platform/volume_source.h"

namespace quorvane::indexer {
namespace {

namespace fs = std::filesystem;
using testing::RecordSpec;

bool hasLineStarting(LogCapture& logs, std::string_view prefix) {
  for (const std::string& line : logs.Lines()) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

// Gives `volume` the entries of `root` with the references the disk has, which the
// watcher reads changed files with, and places the folder `name` below the root;
// returns that folder's reference.
std::uint64_t enumerateAsTheDiskDoes(testing::JournalVolume& volume, const fs::path& root, const std::string& name) {
  auto source = platform::OpenVolumeSource(root);
  auto entries = source ? (*source)->EnumerateFiles() : Expected<std::vector<FileEntry>>(Fail(source.error()));
  EXPECT_TRUE(entries.has_value());
  if (!entries) return 0;
  std::set<std::uint64_t> refs;
  for (const FileEntry& e : *entries) refs.insert(e.FileReferenceNumber);
  // The walk gives no entry for the root, the enumeration one that is its own parent.
  std::uint64_t rootRef = 0, folder = 0;
  std::vector<RecordSpec> records;
  for (const FileEntry& e : *entries) {
    if (!refs.contains(e.ParentReferenceNumber)) rootRef = e.ParentReferenceNumber;
    if (e.Name == name) folder = e.FileReferenceNumber;
    records.emplace_back(e.FileReferenceNumber, e.ParentReferenceNumber, 0,
                         std::u16string(e.Name.begin(), e.Name.end()), e.Attributes);
  }
  records.emplace_back(rootRef, rootRef, 0, u"root", kAttributeDirectory);
  volume.SetEntries(std::move(records));
  volume.Place(rootRef, PathToUtf8(root));
  volume.Place(folder, PathToUtf8(root / name));
  return folder;
}

bool indexed(FileIndex& index, const fs::path& p) { return index.GetFileRefByPath(PathToUtf8(p)).has_value(); }

// The application makes the watcher before the build opens and fills the index; the
// watcher must still read from and keep its place in the cache that build used.
TEST(VolumeIndex, JournalWatcherKeepsItsPlaceInTheCacheTheBuildUsed) {
  LogCapture logs;
  const ScratchDir tmp("qv-volume-journal");
  fs::create_directories(tmp.Path() / "vol" / "docs");
  const fs::path vol = fs::canonical(tmp.Path() / "vol");
  std::ofstream(vol / "docs" / "notes.md") << "x";
  const PathStyle style = PathStyle::HostFolder(PathToUtf8(vol));
  testing::JournalVolume volume;
  const std::uint64_t docs = enumerateAsTheDiskDoes(volume, vol, "docs");
  ASSERT_NE(docs, 0u);
  const auto open = [&]() -> Expected<std::unique_ptr<platform::VolumeDevice>> {
    return std::make_unique<testing::DeviceView>(volume);
  };
  const auto openIndex = [&] {
    auto cache = BinaryCache::Open(tmp.Path() / "cache", style);
    EXPECT_TRUE(cache.has_value());
    return std::make_unique<VolumeIndex>(style, cache ? std::move(*cache) : nullptr, JournalSources(open, style));
  };
  const auto savedPosition = [](VolumeIndex& v) -> std::optional<platform::JournalPosition> {
    auto at = v.Cache()->LoadJournalPosition();
    return at ? *at : std::nullopt;
  };

  {
    auto v = openIndex();
    auto watcher = v->NewWatcher();
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(v->Build().has_value());
    EXPECT_EQ(v->Index().GetFileCount(), 2);
    EXPECT_EQ(savedPosition(*v), volume.End()) << "where the scan began reading";
    ASSERT_TRUE(watcher->Start().has_value());
    std::ofstream(vol / "docs" / "live.txt") << "x";
    volume.Write(RecordSpec(60, docs, platform::kReasonFileCreate, u"live.txt"));
    EXPECT_TRUE(Eventually([&] { return indexed(v->Index(), vol / "docs" / "live.txt"); }));
    EXPECT_TRUE(Eventually([&] { return savedPosition(*v) == volume.End(); })) << "kept after the live change";
    watcher->Stop();
    v->Close();
  }

  // Made while nobody ran: the cached start reads the journal on from the kept place.
  std::ofstream(vol / "docs" / "offline.txt") << "x";
  volume.Write(RecordSpec(61, docs, platform::kReasonFileCreate, u"offline.txt"));
  {
    auto v = openIndex();
    auto watcher = v->NewWatcher();
    ASSERT_TRUE(v->Build().has_value());
    EXPECT_EQ(v->Index().GetFileCount(), 3);
    ASSERT_TRUE(watcher->Start().has_value());
    EXPECT_TRUE(Eventually([&] { return indexed(v->Index(), vol / "docs" / "offline.txt"); }));
    EXPECT_TRUE(Eventually([&] { return hasLineStarting(logs, "[index] Caught up with"); }));
    EXPECT_FALSE(hasLineStarting(logs, "[index] Change journal of")) << "no full rescan";
    watcher->Stop();
    v->Close();
  }
}

// Without its cache database the index still builds from the volume and is kept
// current; it only has to scan again at the next start.
TEST(VolumeIndex, ACacheThatCannotBeOpenedLeavesAWorkingIndexWithoutOne) {
  const ScratchDir tmp("qv-volume-nocache");
  fs::create_directories(tmp.Path() / "vol");
  const fs::path vol = fs::canonical(tmp.Path() / "vol");
  std::ofstream(vol / "a.txt") << "x";
  std::ofstream(tmp.Path() / "in-the-way") << "a file where the cache folder would go";
  struct Case {
    std::string name;
    Expected<fs::path> cacheDir;
    std::string logged;  // how the logged line starts
  };
  const Case cases[] = {
      {"no cache folder", Fail("no cache home"), "Failed to open binary cache: no cache home"},
      {"the folder cannot be made", tmp.Path() / "in-the-way" / "cache",
       "Failed to open binary cache: failed to create cache directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    auto v = OpenVolumeIndex(vol, PathStyle::HostFolder(PathToUtf8(vol)), c.cacheDir, platform::SystemEnv());
    EXPECT_TRUE(hasLineStarting(logs, c.logged));
    EXPECT_EQ(v->Cache(), nullptr);
    auto watcher = v->NewWatcher();
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(v->Build().has_value());
    EXPECT_EQ(v->Index().GetFileCount(), 1);
    ASSERT_TRUE(watcher->Start().has_value());
    std::ofstream(vol / "made.txt") << "x";
    EXPECT_TRUE(Eventually([&] { return indexed(v->Index(), vol / "made.txt"); }));
    watcher->Stop();
    v->Close();
    fs::remove(vol / "made.txt");
  }
}

}  // namespace
}  // namespace quorvane::indexer
