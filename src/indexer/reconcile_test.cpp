#include "indexer/reconcile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/log.h"
#include "indexer/build_index.h"
#include "indexer/file_index.h"

namespace quorvane::indexer {
namespace {

// Only the difference between the two times matters: a new name or parent with kOld kept reads as
// a rename or move, while the same change with kNew reads as another file on a reused reference.
constexpr std::int64_t kOld = 1000;
constexpr std::int64_t kNew = 2000;

// The attribute bit alone makes this a folder, so putting a dir entry where a file entry stood,
// with the same reference and name, changes just the kind.
FileEntry dir(std::uint64_t ref, std::uint64_t parent, std::string name, std::int64_t time = kOld) {
  return FileEntry{std::move(name), ref, parent, kAttributeDirectory, time};
}
FileEntry file(std::uint64_t ref, std::uint64_t parent, std::string name, std::int64_t time = kOld) {
  return FileEntry{std::move(name), ref, parent, 0, time};
}

// The saved tree every case starts from (parent 0 is the root):
//   /docs(1)/a.txt(10)  /docs(1)/b.txt(11)  /docs(1)/sub(2)/c.txt(12)  /other(3)
std::vector<FileEntry> saved() {
  return {dir(1, 0, "docs"), file(10, 1, "a.txt"), file(11, 1, "b.txt"),
          dir(2, 1, "sub"),  file(12, 2, "c.txt"), dir(3, 0, "other")};
}

// The index loaded from `before`, with every record launched once so that a record
// carried over can be told from a new one.
void load(FileIndex& index, const std::vector<FileEntry>& before) {
  std::vector<FileInfo> records = recordsFromEntries(index, before, nullptr);
  // A FileEntry has no launch count, so a count of 1 found after Reconcile can only have come from
  // the record loaded here.
  for (FileInfo& r : records) r.LaunchCount = 1;
  index.LoadFilesIntoMemory(records);
}

// The name is more than a label: expected() picks the wanted records by comparing this text, so a
// renamed case must be renamed there too.
struct Case {
  const char* name;
  std::vector<FileEntry> now;  // the disk after the change
  // Wanted from the full walk, and from the listing as well unless listedCounts is set.
  ReconcileCounts counts;
  // What a listing finds where it differs from a full walk.
  std::optional<ReconcileCounts> listedCounts = std::nullopt;
};

// `now` as the volume's listing against `was` gives it: a file at its indexed
// reference, parent and name is only listed.
platform::Listing listAgainst(const IndexSnapshot& was, const std::vector<FileEntry>& now) {
  platform::Listing listing;
  for (const FileEntry& e : now) {
    // The time is not passed to Holds, so a file rewritten in place still lands in Kept. Folders
    // are put in Entries even when unchanged, as the volume's listing reads them in full.
    if ((e.Attributes & kAttributeDirectory) == 0 && was.Holds(e.FileReferenceNumber, e.ParentReferenceNumber, e.Name,
                                                               (e.Attributes & kAttributeReparsePoint) != 0)) {
      listing.Kept.push_back(e.FileReferenceNumber);
    } else {
      listing.Entries.push_back(e);
    }
  }
  return listing;
}

std::vector<FileEntry> savedWith(const std::function<void(std::vector<FileEntry>&)>& change) {
  std::vector<FileEntry> v = saved();
  change(v);
  return v;
}
// The result points into v, so it must not be held across a push_back or insert, which may move
// the elements. A reference that is not in the tree aborts the run instead of leaving a case
// silently unedited.
FileEntry& byRef(std::vector<FileEntry>& v, std::uint64_t ref) {
  for (FileEntry& e : v)
    if (e.FileReferenceNumber == ref) return e;
  std::abort();
}
void drop(std::vector<FileEntry>& v, std::uint64_t ref) {
  std::erase_if(v, [&](const FileEntry& e) { return e.FileReferenceNumber == ref; });
}

TEST(Reconcile, AppliesWhatChangedAndTellsReusedReferencesFromRenames) {
  log::SetSink([](std::string_view) {});
  const Case cases[] = {
      {"nothing changed", saved(), {}},
      // Same inode, folder and name: a listing keeps the indexed time.
      {"file written in place",
       savedWith([](auto& v) { byRef(v, 10).Timestamp = kNew; }),
       {.Updated = 1},
       ReconcileCounts{}},
      {"file renamed (time kept)", savedWith([](auto& v) { byRef(v, 10).Name = "z.txt"; }), {.Moved = 1}},
      {"file moved across folders", savedWith([](auto& v) { byRef(v, 11).ParentReferenceNumber = 3; }), {.Moved = 1}},
      {"folder renamed, a file added in it (its time changed)",
       savedWith([](auto& v) {
         // New name and new time together would read as a reused reference, but a.txt, b.txt and
         // sub are still inside, so folder 1 counts as the same folder: one move, and one addition
         // for file 20.
         byRef(v, 1).Name = "papers";
         byRef(v, 1).Timestamp = kNew;
         v.push_back(file(20, 1, "new.txt", kNew));
       }),
       {.Added = 1, .Moved = 1}},
      {"new folder with a nested file, child listed first",
       savedWith([](auto& v) {
         v.insert(v.begin(), file(22, 21, "deep.txt", kNew));
         v.insert(v.begin(), dir(21, 3, "made", kNew));
       }),
       {.Added = 2}},
      {"folder deleted after a file moved out of it",
       savedWith([](auto& v) {
         // The file leaves folder 2 in the same step that deletes it. Were the removal applied
         // first, record 12 would go with its old folder and lose its launch count.
         byRef(v, 12).ParentReferenceNumber = 3;
         drop(v, 2);
       }),
       {.Removed = 1, .Moved = 1}},
      {"folder deleted with its files",
       savedWith([](auto& v) {
         drop(v, 2);
         drop(v, 12);
       }),
       {.Removed = 2}},
      {"file deleted, its reference reused by a new file elsewhere",
       savedWith([](auto& v) { byRef(v, 10) = file(10, 3, "fresh.doc", kNew); }),
       {.Added = 1, .Removed = 1}},
      {"file's reference reused by a folder",
       savedWith([](auto& v) { byRef(v, 11) = dir(11, 1, "b.txt"); }),
       {.Added = 1, .Removed = 1}},
      {"emptied folder deleted, its reference reused by a new folder",
       savedWith([](auto& v) {
         // File 12 has to go too, because a folder that keeps a child it held before is taken for
         // the same folder. The two removals are c.txt and the old sub; the addition is the new
         // folder on reference 2.
         drop(v, 12);
         byRef(v, 2) = dir(2, 3, "fresh", kNew);
       }),
       {.Added = 1, .Removed = 2}},
  };
  using Record = std::tuple<std::string, std::uint64_t, bool>;
  // Every record afterwards: path, reference, and whether it was carried over
  // (launched before) rather than made anew. The saved tree's records, edited per case.
  const auto expected = [](std::string_view name) {
    // A case without a branch below, such as "nothing changed", wants exactly these six records,
    // all carried over.
    std::set<Record> r = {{"/docs", 1, true},     {"/docs/a.txt", 10, true},     {"/docs/b.txt", 11, true},
                          {"/docs/sub", 2, true}, {"/docs/sub/c.txt", 12, true}, {"/other", 3, true}};
    const auto replace = [&](const Record& from, const Record& to) {
      r.erase(from);
      r.insert(to);
    };
    if (name == "file renamed (time kept)") replace({"/docs/a.txt", 10, true}, {"/docs/z.txt", 10, true});
    if (name == "file moved across folders") replace({"/docs/b.txt", 11, true}, {"/other/b.txt", 11, true});
    if (name == "folder renamed, a file added in it (its time changed)") {
      // Renaming the top folder changes the path of everything below it, so the whole set is
      // written out. Only the added file is not carried over.
      r = {{"/papers", 1, true},          {"/papers/a.txt", 10, true},     {"/papers/b.txt", 11, true},
           {"/papers/sub", 2, true},      {"/papers/sub/c.txt", 12, true}, {"/other", 3, true},
           {"/papers/new.txt", 20, false}};
    }
    if (name == "new folder with a nested file, child listed first") {
      r.insert({"/other/made", 21, false});
      r.insert({"/other/made/deep.txt", 22, false});
    }
    if (name == "folder deleted after a file moved out of it") {
      r.erase({"/docs/sub", 2, true});
      replace({"/docs/sub/c.txt", 12, true}, {"/other/c.txt", 12, true});
    }
    if (name == "folder deleted with its files") {
      r.erase({"/docs/sub", 2, true});
      r.erase({"/docs/sub/c.txt", 12, true});
    }
    if (name == "file deleted, its reference reused by a new file elsewhere")
      replace({"/docs/a.txt", 10, true}, {"/other/fresh.doc", 10, false});
    // Path and reference stay the same here, so the launch count is the only one of the checks on
    // records that shows the file was replaced by a folder.
    if (name == "file's reference reused by a folder") replace({"/docs/b.txt", 11, true}, {"/docs/b.txt", 11, false});
    if (name == "emptied folder deleted, its reference reused by a new folder") {
      r.erase({"/docs/sub/c.txt", 12, true});
      replace({"/docs/sub", 2, true}, {"/other/fresh", 2, false});
    }
    return r;
  };

  // Both ways of learning about the disk must end in the same records; only the counts may differ.
  for (const bool listed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (listed ? " (listed against the index)" : " (full walk)"));
      FileIndex index(PathStyle::Posix("/"));
      load(index, saved());
      if (listed) {
        // Taken after the load and before the listing, since it serves both as the listing's hint
        // and as the old state that Reconcile compares with.
        const IndexSnapshot was(index);
        // For "file written in place" the full walk reports one update, while the listing never
        // sees the new time and reports nothing.
        EXPECT_EQ(Reconcile(index, was, listAgainst(was, c.now)), c.listedCounts.value_or(c.counts));
      } else {
        EXPECT_EQ(Reconcile(index, c.now), c.counts);
      }
      const std::set<Record> want = expected(c.name);
      // The loop below looks up wanted records only, so this count is what catches a stale record
      // left behind.
      EXPECT_EQ(index.GetFileCount(), static_cast<std::int64_t>(want.size()));
      for (const auto& [path, ref, carried] : want) {
        EXPECT_EQ(index.GetFileRefByPath(path), ref) << path;
        bool found = false;
        // The search takes the last part of the path, "a.txt" for "/docs/a.txt", and may return
        // other records too, hence the filter on the full path.
        for (const FileInfo& f : index.SmartSearch(path.substr(path.rfind('/') + 1))) {
          if (f.Path != path) continue;
          found = true;
          EXPECT_EQ(f.LaunchCount == 1, carried) << path;
        }
        EXPECT_TRUE(found) << path;
      }
    }
  }
  log::SetSink(nullptr);
}

// The snapshot is taken from the index entry by entry, its names packed in blocks:
// it must hold exactly the index's entries, by reference, with every name intact,
// also those that no longer fit at the end of a block.
TEST(Reconcile, SnapshotHoldsEveryIndexedEntryWithItsName) {
  log::SetSink([](std::string_view) {});
  // Names of varying length, about 3 MB of them, so that several blocks fill up and
  // names land on every offset near a block's end.
  std::vector<FileEntry> entries = {dir(1, 0, "top")};
  for (std::uint64_t i = 0; i < 60000; ++i) {
    entries.push_back(file(1000000 - i, 1, std::string(1 + i % 97, static_cast<char>('a' + i % 26)) + std::to_string(i),
                           kOld + static_cast<std::int64_t>(i)));
  }
  FileIndex index(PathStyle::Posix("/"));
  load(index, entries);
  // An entry kept for the parent chain only: no record, yet part of what was indexed.
  index.UpsertEntry(file(5, 1, "."));
  const IndexSnapshot was(index);

  std::vector<FileEntry> want = index.LiveEntries();
  std::sort(want.begin(), want.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.FileReferenceNumber < b.FileReferenceNumber; });
  ASSERT_EQ(want.size(), entries.size() + 1);
  ASSERT_EQ(was.Entries().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(was.Entry(was.Entries()[i]), want[i]) << i;
    const FileEntry& e = want[i];
    EXPECT_EQ(was.Holds(e.FileReferenceNumber, e.ParentReferenceNumber, e.Name, false),
              (e.Attributes & kAttributeDirectory) == 0)
        << i;
  }
  EXPECT_FALSE(was.Holds(1000000, 1, "a0x", false));
  EXPECT_FALSE(was.Holds(1000000, 2, "a0", false));
  EXPECT_FALSE(was.Holds(1000000, 1, "a0", true));
  EXPECT_FALSE(was.Holds(999, 1, "a0", false));
  log::SetSink(nullptr);
}

// A folder with many children renamed while searches run: every answer holds the
// child under the old folder name or the new one, never both, never neither.
TEST(Reconcile, SearchesNeverSeeAHalfAppliedFolderRename) {
  log::SetSink([](std::string_view) {});
  constexpr int kChildren = 3000;
  std::vector<FileEntry> before = {dir(1, 0, "alpha")};
  // References run from 100 to 3099, which makes item2999.dat number 3099 in the check at the end.
  for (int i = 0; i < kChildren; ++i) before.push_back(file(100 + i, 1, "item" + std::to_string(i) + ".dat"));
  FileIndex index(PathStyle::Posix("/"));
  load(index, before);
  std::vector<FileEntry> after = before;
  // The time stays kOld, so this is a plain rename: one move in the counts, although 3000 child
  // paths change with it.
  after[0].Name = "beta";

  std::atomic<bool> done{false};
  std::atomic<int> searches{0};
  // Written by the searcher alone and read only after join, so it needs no lock.
  std::vector<std::string> bad;
  std::thread searcher([&] {
    // Until the rename has landed, and at least a few times.
    while (!done.load() || searches.load() < 3) {
      // Only one file has this name. No result means the search saw neither path, and two would
      // mean it saw both.
      const std::vector<FileInfo> found = index.SmartSearch("item2999.dat");
      if (found.size() != 1 || (found[0].Path != "/alpha/item2999.dat" && found[0].Path != "/beta/item2999.dat"))
        bad.push_back(found.empty() ? "nothing" : found[0].Path + " (+" + std::to_string(found.size() - 1) + ")");
      ++searches;
    }
  });
  EXPECT_EQ(Reconcile(index, after), ReconcileCounts{.Moved = 1});
  done = true;
  searcher.join();
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(bad.empty()) << bad.front();
  EXPECT_EQ(index.GetFileRefByPath("/beta/item2999.dat"), 3099u);
  EXPECT_FALSE(index.GetFileRefByPath("/alpha/item0.dat"));
  log::SetSink(nullptr);
}

}  // namespace
}  // namespace quorvane::indexer
