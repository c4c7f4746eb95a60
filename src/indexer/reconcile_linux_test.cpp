// The Linux volume source's catch-up: it lists folders against the index and reads
// the status of new names only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/log.h"
#include "common/testing/scratch_dir.h"
#include "indexer/build_index.h"
#include "indexer/file_index.h"
#include "indexer/reconcile.h"
#include "platform/volume_source.h"

namespace quorvane::indexer {
namespace {

// The volume's own catch-up over a real folder: every change made while nobody
// watched is found, and files still under their indexed name are listed without
// reading their status.
TEST(Reconcile, ListingAgainstTheIndexFindsOfflineChangesAndSkipsKnownFiles) {
  namespace fs = std::filesystem;
  log::SetSink([](std::string_view) {});
  const ScratchDir tmp("qv-reconcile");
  const fs::path base = tmp.Path();
  for (const char* d : {"quiet", "busy/inner", "album", "target"}) fs::create_directories(base / d);
  for (const char* f : {"quiet/q1.txt", "quiet/q2.txt", "busy/a.txt", "busy/b.txt", "busy/gone.txt",
                        "busy/inner/deep.txt", "album/x.jpg", "quiet/saved.txt"})
    std::ofstream(base / f) << f;
  fs::create_symlink("q1.txt", base / "quiet/link");
  const fs::path root = fs::canonical(base);
  auto volume = platform::OpenVolumeSource(root);
  ASSERT_TRUE(volume.has_value()) << volume.error().Text();
  const auto fullWalk = [&] {
    auto walked = (*volume)->EnumerateFiles();
    EXPECT_TRUE(walked.has_value());
    std::vector<FileEntry> v = walked.value_or(std::vector<FileEntry>{});
    std::sort(v.begin(), v.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.FileReferenceNumber < b.FileReferenceNumber; });
    return v;
  };
  FileIndex index(PathStyle::Posix(root.native()));
  index.LoadFilesIntoMemory(recordsFromEntries(index, fullWalk(), nullptr));

  std::ofstream(base / "busy/new.txt") << "new";
  fs::remove(base / "busy/gone.txt");
  fs::rename(base / "busy/a.txt", base / "busy/a2.txt");
  fs::rename(base / "busy/b.txt", base / "target/b.txt");
  fs::rename(base / "album", base / "photos");
  // Saved as editors save: a new file renamed over the old one.
  std::ofstream(base / "quiet/.saved.tmp") << "edited";
  fs::rename(base / "quiet/.saved.tmp", base / "quiet/saved.txt");

  const Expected<ReconcileCounts> counts = ReconcileWithVolume(index, **volume);
  ASSERT_TRUE(counts.has_value()) << counts.error().Text();
  EXPECT_EQ(counts->Added, 2u);    // new.txt, the saved saved.txt
  EXPECT_EQ(counts->Removed, 2u);  // gone.txt, the old saved.txt
  EXPECT_EQ(counts->Moved, 3u);    // a2.txt, target/b.txt, photos
  EXPECT_EQ(index.GetFileRefByPath((root / "photos/x.jpg").native()),
            (*volume)->EntryForPath(root / "photos/x.jpg")->FileReferenceNumber);
  std::vector<FileEntry> indexed = index.LiveEntries();
  std::sort(indexed.begin(), indexed.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.FileReferenceNumber < b.FileReferenceNumber; });
  EXPECT_EQ(indexed, fullWalk());

  // Caught up, a listing reads the folders only.
  const IndexSnapshot was(index);
  auto listed = (*volume)->ListAgainst(was);
  ASSERT_TRUE(listed.has_value()) << listed.error().Text();
  for (const FileEntry& e : listed->Entries) EXPECT_NE(e.Attributes & kAttributeDirectory, 0u) << e.Name;
  EXPECT_EQ(listed->Entries.size(), 5u);  // quiet, busy, busy/inner, photos, target
  EXPECT_EQ(listed->Kept.size(), 9u);     // the files and the link
  log::SetSink(nullptr);
}

}  // namespace
}  // namespace quorvane::indexer
