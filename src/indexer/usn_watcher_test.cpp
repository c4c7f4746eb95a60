/*
 * Checks how the watcher keeps an index right when the test decides which changes are reported. A
 * scripted source or a simulated change journal is put under a LiveIndex, real files are changed
 * beside it, and the test waits for the index to follow. Two tests also close and reopen the
 * index, so that changes made in between must be found by a catch-up: a walk of the folder, or a
 * read of the journal from the last position kept. Log lines and positions collected by callbacks
 * are guarded by a mutex, since they may arrive on another thread. The last test checks path and
 * drive letter spelling without any index.
 */
#include "indexer/usn_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/eventually.h"
#include "common/log.h"
#include "common/path_text.h"
#include "indexer/live_test_index.h"
#include "indexer/usn_journal.h"
#include "indexer/usn_test_volume.h"

namespace quorvane::indexer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChangeEvent;
using platform::ChangeMechanism;
using testing::LiveIndex;
using testing::referenceOf;
using testing::ScriptedSource;
using testing::touch;

// Events the disk cannot be made to produce on demand: for a path already gone,
// without reason bits, and lost events.
TEST(USNWatcher, StaleEventsDoNothingAndLostEventsAreReconciled) {
  log::SetSink([](std::string_view) {});
  {
    LiveIndex l("scripted");
    // Set by the opener below while the watcher takes ownership, so the pointer is good only as
    // long as the watcher keeps its source.
    ScriptedSource* source = nullptr;
    ASSERT_TRUE(
        l.watch(ChangeMechanism::kAuto, [&](const fs::path&) -> Expected<std::unique_ptr<platform::ChangeWatcher>> {
           auto s = std::make_unique<ScriptedSource>();
           source = s.get();
           return s;
         }).has_value());
    const fs::path q1 = l.root() / "docs" / "2024" / "q1.txt";
    // Neither event has a file behind it: a creation whose path is already gone must add no
    // record, and a deletion of an unknown path must remove none.
    source->Emit({PathToUtf8(l.root() / "ghost.txt"), platform::kReasonFileCreate, {}, false, {}});
    source->Emit({PathToUtf8(l.root() / "ghost.txt"), platform::kReasonFileDelete, {}, false, {}});
    touch(l.root() / "unreported.txt");
    source->Emit({PathToUtf8(l.root() / "unreported.txt"), 0, {}, false, {}});  // no reason: ignored
    // The marker is a barrier. It is emitted last, so once it is in the index the events before it
    // have been dealt with, and the checks for absent paths mean something.
    touch(l.root() / "marker.txt");
    source->Emit({PathToUtf8(l.root() / "marker.txt"), platform::kReasonFileCreate, {}, false, {}});
    ASSERT_TRUE(Eventually([&] { return l.has(l.root() / "marker.txt"); }));
    // The six starting records and marker.txt; unreported.txt is on the disk but not in the index.
    EXPECT_EQ(l.index().GetFileCount(), 7);
    EXPECT_FALSE(l.has(l.root() / "unreported.txt"));
    EXPECT_FALSE(l.has(l.root() / "ghost.txt"));

    // A folder made, filled and renamed before the events were read: the events name
    // the old paths, and the rename tells where they went.
    fs::create_directories(l.root() / "tmp" / "sub");
    touch(l.root() / "tmp" / "sub" / "g.txt");
    fs::rename(l.root() / "tmp", l.root() / "final");
    // By now none of these three paths exists, so the creations alone cannot bring the entries in.
    for (const char* made : {"tmp", "tmp/sub", "tmp/sub/g.txt"}) {
      source->Emit({PathToUtf8(l.root() / made), platform::kReasonFileCreate, {}, false, {}});
    }
    // The event carries the new path first and the old one as its third value. The old path was
    // never indexed, so the folder has to be read at its new place, with all it holds.
    source->Emit({PathToUtf8(l.root() / "final"),
                  platform::kReasonRenameOldName | platform::kReasonRenameNewName,
                  PathToUtf8(l.root() / "tmp"),
                  false,
                  {}});
    ASSERT_TRUE(Eventually([&] { return l.has(l.root() / "final" / "sub" / "g.txt"); }));
    EXPECT_TRUE(l.has(l.root() / "final" / "sub"));
    EXPECT_FALSE(l.has(l.root() / "tmp"));
    // Seven records before, plus final, final/sub and final/sub/g.txt.
    EXPECT_EQ(l.index().GetFileCount(), 10);
    fs::remove_all(l.root() / "final");
    // One event for the folder must take its two descendants along: 10 records become 7.
    source->Emit({PathToUtf8(l.root() / "final"), platform::kReasonFileDelete, {}, false, {}});
    ASSERT_TRUE(Eventually([&] { return l.index().GetFileCount() == 7; }));

    // Changes nobody reported: the rescan finds them all. (A new entry may take q1's
    // inode, and then counts as q1 deleted and itself created; the count is the same.)
    fs::remove(q1);
    fs::rename(l.root() / "docs" / "notes.md", l.root() / "other" / "moved.md");
    fs::create_directories(l.root() / "fresh" / "inner");
    touch(l.root() / "fresh" / "inner" / "f.txt");
    // The fourth value says that events were lost. The path is the root, so the whole tree is
    // compared with the index.
    source->Emit({PathToUtf8(l.root()), 0, {}, true, {}});
    ASSERT_TRUE(Eventually([&] { return l.has(l.root() / "fresh" / "inner" / "f.txt"); }));
    EXPECT_FALSE(l.has(q1));
    EXPECT_TRUE(l.has(l.root() / "other" / "moved.md"));
    EXPECT_FALSE(l.has(l.root() / "docs" / "notes.md"));
    EXPECT_TRUE(l.has(l.root() / "unreported.txt"));
    // From 7 records, q1.txt leaves, the moved notes file keeps the count, and fresh, inner, f.txt
    // and unreported.txt come in: 7 - 1 + 4 = 10.
    EXPECT_EQ(l.index().GetFileCount(), 10);
    l.stop();
    EXPECT_EQ(l.rows(), l.liveRefs());
  }
  log::SetSink(nullptr);
}

// Changes made while the launcher was stopped, which no event reports: after the
// next start loads the index from its cache, the catch-up finds them, the database
// follows, and the start after that loads them.
TEST(USNWatcher, CachedStartCatchesUpWithChangesMadeWhileStopped) {
  // One change made while the index is closed, with what the index must hold after the next start
  // has caught up.
  struct Case {
    // Shown in the failure trace and made part of the name of the LiveIndex.
    const char* name;
    // Runs between close and open, so that neither an open index nor a watcher sees it happen.
    std::function<void(const fs::path& root)> change;
    std::vector<std::string> present;  // relative to the root
    std::vector<std::string> absent;
    std::string summary;  // the counts in the catch-up's log line
    // Paths that must keep the reference another path had before (renamed, moved).
    std::vector<std::pair<std::string, std::string>> sameFile;
    // Stands in for the file system handing a freed inode to a new file: the walk
    // reports the second path with the first path's old reference.
    std::pair<std::string, std::string> reused;
  };
  // The counts are of entries, except that a moved folder counts once: renaming docs gives "1
  // moved" although its four descendants get new paths too.
  const Case cases[] = {
      {"creation",
       [](const fs::path& r) {
         touch(r / "other" / "new.txt");
         // Two folders and their file, with other/new.txt, make the four added.
         fs::create_directories(r / "fresh" / "inner");
         touch(r / "fresh" / "inner" / "f.txt");
       },
       {"other/new.txt", "fresh/inner/f.txt", "docs/notes.md"},
       {},
       "4 added, 0 removed, 0 moved",
       {},
       {}},
      {"deletion",
       [](const fs::path& r) {
         fs::remove(r / "docs" / "notes.md");
         // The folder 2024 with q1.txt and q2.txt, and notes.md before it, make the four removed.
         fs::remove_all(r / "docs" / "2024");
       },
       {"docs", "other"},
       {"docs/notes.md", "docs/2024", "docs/2024/q1.txt"},
       "0 added, 4 removed, 0 moved",
       {},
       {}},
      {"folder rename",
       [](const fs::path& r) { fs::rename(r / "docs", r / "papers"); },
       {"papers/2024/q1.txt", "papers/notes.md"},
       {"docs", "docs/2024/q1.txt", "docs/notes.md"},
       "0 added, 0 removed, 1 moved",
       {{"docs", "papers"}, {"docs/2024/q1.txt", "papers/2024/q1.txt"}},
       {}},
      {"move across folders",
       [](const fs::path& r) { fs::rename(r / "docs" / "2024" / "q2.txt", r / "other" / "q2.txt"); },
       {"other/q2.txt", "docs/2024/q1.txt"},
       {"docs/2024/q2.txt"},
       "0 added, 0 removed, 1 moved",
       {{"docs/2024/q2.txt", "other/q2.txt"}},
       {}},
      {"inode reuse",
       [](const fs::path& r) {
         // An old reference on a new file looks like a move at first sight. The expected counts
         // demand one removal and one addition instead, even though the new path ends up with the
         // old reference.
         fs::remove(r / "docs" / "notes.md");
         touch(r / "other" / "fresh.txt");
       },
       {"other/fresh.txt"},
       {"docs/notes.md"},
       "1 added, 1 removed, 0 moved",
       {{"docs/notes.md", "other/fresh.txt"}},
       {"docs/notes.md", "other/fresh.txt"}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the summaries, which the log sink may fill from another thread while the test reads
    // them.
    std::mutex logMu;
    std::vector<std::string> summaries;
    log::SetSink([&](std::string_view line) {
      std::lock_guard lock(logMu);
      if (line.find("Reconciled") != std::string_view::npos) summaries.emplace_back(line);
    });
    LiveIndex l(std::string("offline-") + c.name);
    std::map<std::string, std::uint64_t> before;
    // Taken from the index before the change, because the old paths cannot be looked up later.
    for (const auto& [was, now] : c.sameFile) before[was] = l.ref(l.root() / was).value();
    l.close();
    c.change(l.root());

    l.open();
    // Loaded as saved: the cache knows nothing of the change yet.
    const auto current = [&] {
      return std::ranges::all_of(c.present, [&](const std::string& p) { return l.has(l.root() / p); }) &&
             std::ranges::none_of(c.absent, [&](const std::string& p) { return l.has(l.root() / p); });
    };
    // Proves that the start really used the old cache; if the index were current already, the wait
    // below would show nothing about the catch-up.
    EXPECT_FALSE(current());
    // Stays empty except in the inode reuse case; an empty source leaves the catch-up to the
    // ordinary walk.
    CatchUpSource walk;
    if (!c.reused.first.empty()) {
      walk = [&, root = l.root()]() -> Expected<CatchUp> {
        auto source = platform::OpenVolumeSource(root);
        if (!source) return Fail(source.error());
        auto entries = (*source)->EnumerateFiles();
        if (!entries) return Fail(entries.error());
        // The reference the new file really has on the disk, used to find its entry among those
        // walked.
        const std::uint64_t fresh = referenceOf(root, root / c.reused.second);
        for (FileEntry& e : *entries) {
          // Swaps in the reference that notes.md had, so the case does not depend on whether the
          // file system happens to reuse the inode.
          if (e.FileReferenceNumber == fresh) e.FileReferenceNumber = before.at(c.reused.first);
        }
        return CatchUp{std::move(*entries), {}};
      };
    }
    // The change came before the start: no event reports it.
    const auto silent = [](const fs::path&) -> Expected<std::unique_ptr<platform::ChangeWatcher>> {
      // Nothing is ever emitted through this source, so whatever the index learns comes from the
      // catch-up.
      return std::make_unique<ScriptedSource>();
    };
    ASSERT_TRUE(l.watch(ChangeMechanism::kAuto, silent, true, walk).has_value());
    ASSERT_TRUE(Eventually(current));
    for (const auto& [was, now] : c.sameFile) EXPECT_EQ(l.ref(l.root() / now), before[was]) << now;
    // A separate wait, since the summary may be logged later than the moment the index becomes
    // current.
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(logMu);
      return !summaries.empty();
    }));
    {
      std::lock_guard lock(logMu);
      // One start must reconcile exactly once.
      ASSERT_EQ(summaries.size(), 1u);
      EXPECT_NE(summaries[0].find(c.summary), std::string::npos) << summaries[0];
    }
    l.stop();
    EXPECT_EQ(l.rows(), l.liveRefs());

    // The database followed: the next cached start is current at once.
    l.close();
    // This time no watcher is started, so the index can be current only if the catch-up also wrote
    // its changes to the database.
    l.open();
    EXPECT_TRUE(current());
    l.close();
    log::SetSink(nullptr);
  }
}

// Follows one journal through two runs of the index. The first run applies a live record and keeps
// the position behind it; the second starts from the cache and must read just the records written
// since.
TEST(USNWatcher, ChangeJournalKeepsItsPlaceAndACachedStartReadsOnFromIt) {
  using testing::RecordSpec;
  std::mutex mu;
  std::vector<std::string> caughtUp;            // guarded by mu
  std::vector<platform::JournalPosition> kept;  // guarded by mu
  log::SetSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    if (line.find("Caught up") != std::string_view::npos) caughtUp.emplace_back(line);
  });
  LiveIndex l("journal");
  const fs::path r = l.root();
  testing::JournalVolume volume;
  // The journal names a file by its own number, its parent's number and a name. These three
  // placements let record 60 with parent 40 and the name live.txt resolve to docs/live.txt.
  volume.Place(5, PathToUtf8(r));
  volume.Place(40, PathToUtf8(r / "docs"));
  volume.Place(50, PathToUtf8(r / "other"));
  // Each start gets a new watcher and a new view, but of the same volume, so records written while
  // the index is closed are there for the next run.
  const auto journal = [&](const fs::path&) -> Expected<std::unique_ptr<platform::ChangeWatcher>> {
    return std::make_unique<JournalWatcher>(std::make_unique<testing::DeviceView>(volume), l.index().Style(),
                                            PathToUtf8(r), 2ms);
  };
  const auto keep = [&](const platform::JournalPosition& at) {
    std::lock_guard lock(mu);
    kept.push_back(at);
  };
  // Gives a default position until the first one has been kept.
  const auto keptNow = [&] {
    std::lock_guard lock(mu);
    return kept.empty() ? platform::JournalPosition{} : kept.back();
  };

  // While running: the journal's records are applied, and its position is kept once they are.
  ASSERT_TRUE(l.watch(ChangeMechanism::kAuto, journal, false, nullptr, keep).has_value());
  // The file is made before its record is written, so that it exists by the time the watcher reads
  // of it.
  touch(r / "docs" / "live.txt");
  volume.Write(RecordSpec(60, 40, platform::kReasonFileCreate | 0x80000000, u"live.txt"));
  // Waits for the position as well as the file, because the second run resumes from what was kept
  // here.
  ASSERT_TRUE(Eventually([&] { return l.has(r / "docs" / "live.txt") && keptNow() == volume.End(); }));
  l.close();

  // While stopped: a file made, another deleted, a folder renamed.
  touch(r / "other" / "new.txt");
  volume.Write(RecordSpec(61, 50, platform::kReasonFileCreate, u"new.txt"));
  fs::remove(r / "docs" / "notes.md");
  volume.Write(RecordSpec(62, 40, platform::kReasonFileDelete, u"notes.md"));
  fs::rename(r / "docs", r / "papers");
  // A rename is two records for the same number, the old name and then the new one.
  volume.Write(RecordSpec(40, 5, platform::kReasonRenameOldName, u"docs"));
  volume.Write(RecordSpec(40, 5, platform::kReasonRenameNewName, u"papers"));
  // From here on number 40 leads to papers, although the deletion of notes.md was recorded while
  // it still led to docs. The catch-up has to cope with both.
  volume.Place(40, PathToUtf8(r / "papers"));

  l.open();
  EXPECT_TRUE(l.has(r / "docs" / "notes.md"));  // as saved
  // Asked for as a function, so the catch-up gets the last position that the first run kept.
  const auto saved = [&]() -> std::optional<platform::JournalPosition> { return keptNow(); };
  const auto device = [&]() -> Expected<std::unique_ptr<platform::VolumeDevice>> {
    return std::make_unique<testing::DeviceView>(volume);
  };
  ASSERT_TRUE(l.watch(ChangeMechanism::kAuto, journal, true,
                      JournalCatchUpSource(device, saved, l.index().Style(), PathToUtf8(r)), keep)
                  .has_value());
  // live.txt was added during the first run, so finding it under papers shows that saved changes
  // and caught-up ones fit together.
  ASSERT_TRUE(Eventually([&] {
    return l.has(r / "other" / "new.txt") && !l.has(r / "docs" / "notes.md") &&
           l.has(r / "papers" / "2024" / "q1.txt") && l.has(r / "papers" / "live.txt") && !l.has(r / "docs");
  }));
  ASSERT_TRUE(Eventually([&] { return keptNow() == volume.End(); }));
  {
    std::lock_guard lock(mu);
    // Two starts but one catch-up, since the first start did not ask for any.
    ASSERT_EQ(caughtUp.size(), 1u);
    // Four records but three changes: a creation, a deletion, and a rename whose two records count
    // as one.
    EXPECT_NE(caughtUp[0].find("3 changes applied"), std::string::npos) << caughtUp[0];
  }
  l.stop();
  EXPECT_EQ(l.rows(), l.liveRefs());
  l.close();
  log::SetSink(nullptr);
}

// A mark is an event that carries a journal position and no change. The test sends marks around
// two creations and checks which of them reach the keeper.
TEST(USNWatcher, JournalMarksAreKeptOnlyAfterAppliedChanges) {
  log::SetSink([](std::string_view) {});
  LiveIndex l("marks");
  ScriptedSource* source = nullptr;
  std::mutex mu;
  // Holds the second number of each position, the one in which the marks differ.
  std::vector<std::int64_t> kept;  // guarded by mu
  ASSERT_TRUE(l.watch(
                   ChangeMechanism::kAuto,
                   [&](const fs::path&) -> Expected<std::unique_ptr<platform::ChangeWatcher>> {
                     auto s = std::make_unique<ScriptedSource>();
                     source = s.get();
                     return s;
                   },
                   false, nullptr,
                   [&](const platform::JournalPosition& at) {
                     std::lock_guard lock(mu);
                     kept.push_back(at.Usn);
                   })
                  .has_value());
  const auto mark = [](std::int64_t usn) { return ChangeEvent{{}, 0, {}, false, platform::JournalPosition{7, usn}}; };
  // Touches the file before building its event, since a creation whose path is missing adds
  // nothing.
  const auto created = [&](const char* name) {
    touch(l.root() / name);
    return ChangeEvent{PathToUtf8(l.root() / name), platform::kReasonFileCreate, {}, false, {}};
  };
  const auto keptNow = [&] {
    std::lock_guard lock(mu);
    return kept;
  };
  // However the events fall into batches: the first mark after an applied change is
  // kept, and marks with no change before them are not.
  for (std::int64_t usn : {100, 200}) source->Emit(mark(usn));
  source->Emit(created("one.txt"));
  for (std::int64_t usn : {300, 400}) source->Emit(mark(usn));
  // Lets the mark after one.txt be kept before the next change is sent, so the two changes cannot
  // share a batch.
  ASSERT_TRUE(Eventually([&] { return !keptNow().empty(); }));
  source->Emit(created("two.txt"));
  source->Emit(mark(500));
  ASSERT_TRUE(Eventually([&] { return keptNow().size() == 2; }));
  l.stop();
  // 100 and 200 have no change before them and 400 follows 300 with none in between, which leaves
  // 300 after one.txt and 500 after two.txt.
  EXPECT_EQ(keptNow(), (std::vector<std::int64_t>{300, 500}));
  log::SetSink(nullptr);
}

TEST(USNWatcher, NormalisesPathsAndDriveLetters) {
  const PathStyle win = PathStyle::Windows();
  // The drive letter is raised, slashes are turned, ".." takes Users away and the trailing
  // separator goes.
  EXPECT_EQ(normalizePath(win, "c:/Users/../Temp/"), "C:\\Temp");
  // A root keeps its separator.
  EXPECT_EQ(normalizePath(win, "c:\\"), "C:\\");
  EXPECT_EQ(normalizePath(win, ""), "");
  const PathStyle posix = PathStyle::Posix("/");
  EXPECT_EQ(normalizePath(posix, "/home//ann/./x/../notes/"), "/home/ann/notes");
  EXPECT_EQ(normalizePath(posix, "/"), "/");
  // A bare letter, a drive, a root and a padded letter all come down to the same "C"; blank text
  // gives an empty string.
  for (const char* text : {"c", "c:", "C:\\", "  c  "}) EXPECT_EQ(normalizeDriveLetter(text), "C") << text;
  EXPECT_EQ(normalizeDriveLetter("   "), "");
}

}  // namespace
}  // namespace quorvane::indexer
