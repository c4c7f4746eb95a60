#include "indexer/file_index.h"

#include <map>

#include <gtest/gtest.h>

#include "common/log.h"
#include "indexer/test_tree.h"
#include "indexer/text.h"

namespace quorvane::indexer {
namespace {

using testing::TreeBuilder;

// Silences the index's log lines and keeps them for inspection.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    log::SetSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LogCapture() { log::SetSink(nullptr); }
};

FileInfo make(std::string path, std::string name, std::uint64_t ref, std::uint64_t parent = 0, bool dir = false) {
  FileInfo f;
  f.Path = std::move(path);
  f.Name = std::move(name);
  f.IsDir = dir;
  f.IconPath = dir ? "folder" : "file";
  f.FileReference = ref;
  f.ParentReference = parent;
  return f;
}

// Every live record, in slot order, through the filter-only listing.
std::vector<FileInfo> allRecords(FileIndex& index) {
  std::vector<FileInfo> all = index.SmartSearch("nofolder");
  std::vector<FileInfo> dirs = index.SmartSearch("onlydirs");
  all.insert(all.end(), dirs.begin(), dirs.end());
  return all;
}

TEST(FileIndex, EmptySlotsStayOutOfEveryMap) {
  LogCapture logs;
  TreeBuilder t(PathStyle::Windows());
  t.Add("Tools/viewer.exe");
  t.Add("Tools/notes.txt");
  std::vector<FileInfo> files = t.Files();
  files.insert(files.begin() + 2, make("", "ghost.txt", 77));
  FileIndex index(PathStyle::Windows());
  EXPECT_EQ(index.GetFileCount(), 0);
  index.loadFilesIntoMemory(files);
  EXPECT_EQ(index.GetFileCount(), 3);
  EXPECT_EQ(index.getFileRefByPath("C:\\Tools\\notes.txt"), files[3].FileReference);
  EXPECT_TRUE(index.SmartSearch("ghost").empty());
}

TEST(FileIndex, HandsRecordsBackAsTheyWereGiven) {
  LogCapture logs;
  for (const PathStyle& style : {PathStyle::Windows(), PathStyle::Posix()}) {
    TreeBuilder t(style);
    t.Add("Users/Ann/report.pdf").Size = 4096;
    t.Add("Users/Ann/pic.png").IconData = "data:image/png;base64,AA==";
    FileInfo& launched = t.Add("Users/Ann/tool.exe");
    launched.LaunchCount = 2;
    launched.LastLaunched = 1700000000;
    t.Add("Users/Ann/odd.bin").IconPath = "custom";
    std::vector<FileInfo> files = t.Files();
    // A path that does not follow the parent chain, and a name holding a separator.
    const char sep = style.Separator();
    files.push_back(make(style.Root() + "Elsewhere" + sep + "moved.txt", "moved.txt", 900, files[1].FileReference));
    const std::string slashed = std::string("a") + sep + "b.txt";
    files.push_back(make(style.Root() + slashed, slashed, 901));
    // Parents that name each other.
    files.push_back(make(style.Root() + "p" + sep + "q", "q", 902, 903, true));
    files.push_back(make(style.Root() + "q" + sep + "p", "p", 903, 902, true));
    FileIndex index(style);
    index.loadFilesIntoMemory(files);
    std::vector<FileInfo> got = allRecords(index);
    std::vector<FileInfo> want;
    for (const FileInfo& f : files) {
      if (!f.IsDir) want.push_back(f);
    }
    for (const FileInfo& f : files) {
      if (f.IsDir) want.push_back(f);
    }
    EXPECT_EQ(got, want) << style.Root();
  }
}

TEST(FileIndex, ChainsDeeperThanAHundredAncestorsArePathsOfTheirOwn) {
  LogCapture logs;
  std::string relative = "d0";
  for (int i = 1; i < 130; ++i) relative += "/d" + std::to_string(i);
  TreeBuilder t(PathStyle::Posix());
  t.Add(relative + "/leaf.txt");
  FileIndex index(PathStyle::Posix());
  index.loadFilesIntoMemory(t.Files());
  EXPECT_EQ(index.SmartSearch("leaf.txt").at(0).Path, "/" + relative + "/leaf.txt");
  EXPECT_EQ(index.getFileRefByPath("/" + relative + "/leaf.txt"), t.Files().back().FileReference);
}

TEST(FileIndex, PathLookupIgnoresCaseOnlyInTheWindowsStyle) {
  LogCapture logs;
  TreeBuilder win(PathStyle::Windows());
  const std::uint64_t first = win.Add("Users/Ann/Report.PDF").FileReference;
  const std::uint64_t twin = win.Add("Users/Ann/REPORT.pdf").FileReference;  // written last: owns the key
  FileIndex w(PathStyle::Windows());
  w.loadFilesIntoMemory(win.Files());
  EXPECT_EQ(w.getFileRefByPath("c:\\users\\ann\\report.pdf"), twin);
  EXPECT_EQ(w.getFileRefByPath("C:\\Users\\Ann\\Report.PDF"), twin);
  EXPECT_NE(first, twin);
  EXPECT_EQ(w.getFileRefByPath("C:\\Users\\Ann"), win.Files()[1].FileReference);
  EXPECT_FALSE(w.getFileRefByPath("C:\\Users\\Bob"));
  EXPECT_EQ(w.GetFileCount(), 4);

  TreeBuilder posix(PathStyle::Posix());
  const std::uint64_t lower = posix.Add("home/ann/report.pdf").FileReference;
  const std::uint64_t upper = posix.Add("home/ann/REPORT.pdf").FileReference;
  FileIndex p(PathStyle::Posix());
  p.loadFilesIntoMemory(posix.Files());
  EXPECT_EQ(p.getFileRefByPath("/home/ann/report.pdf"), lower);
  EXPECT_EQ(p.getFileRefByPath("/home/ann/REPORT.pdf"), upper);
  EXPECT_FALSE(p.getFileRefByPath("/home/ann/Report.pdf"));
}

TEST(FileIndex, FindsDirectoriesByPartialPath) {
  LogCapture logs;
  TreeBuilder t(PathStyle::Windows());
  t.Add("Work/Projects/Old", true);
  t.Add("MyProjects", true);
  t.Add("Projects2", true);
  t.Add("Projects", true);
  t.Add("Work/projects.txt");
  FileIndex index(PathStyle::Windows());
  index.loadFilesIntoMemory(t.Files());
  auto paths = [&](std::string_view q) {
    std::vector<std::string> out;
    for (const FileInfo& f : index.FindDirectoriesByPartialPath(q)) out.push_back(f.Path);
    return out;
  };
  const std::vector<std::string> want = {"C:\\Projects", "C:\\MyProjects", "C:\\Work\\Projects",
                                         "C:\\Work\\Projects\\Old"};
  EXPECT_EQ(paths("projects"), want);
  EXPECT_EQ(paths("Projects/"), want);
  EXPECT_EQ(paths("work/projects"), (std::vector<std::string>{"C:\\Work\\Projects", "C:\\Work\\Projects\\Old"}));
  EXPECT_TRUE(paths("").empty());
  EXPECT_TRUE(paths("\\").empty());

  TreeBuilder px(PathStyle::Posix());
  px.Add("srv/Projects/old", true);
  px.Add("home/projects", true);
  FileIndex p(PathStyle::Posix());
  p.loadFilesIntoMemory(px.Files());
  std::vector<std::string> got;
  for (const FileInfo& f : p.FindDirectoriesByPartialPath("PROJECTS/")) got.push_back(f.Path);
  EXPECT_EQ(got, (std::vector<std::string>{"/srv/Projects", "/home/projects", "/srv/Projects/old"}));
}

TEST(FileIndex, AgreesWithPlainLookupsOnARandomVolume) {
  LogCapture logs;
  for (const PathStyle& style : {PathStyle::Windows(), PathStyle::Posix()}) {
    const std::vector<FileInfo> files = testing::RandomTree(style, 3000, 5);
    FileIndex index(style);
    index.loadFilesIntoMemory(files);
    std::map<std::string, std::uint64_t> byKey;
    std::int64_t live = 0;
    for (const FileInfo& f : files) {
      if (f.Path.empty()) continue;
      ++live;
      byKey[style.Key(f.Path)] = f.FileReference;
    }
    EXPECT_EQ(index.GetFileCount(), live);
    for (const auto& [key, ref] : byKey) ASSERT_EQ(index.getFileRefByPath(key), ref) << key;

    for (std::string_view partial : {"users", "Projects", "ann/appdata", "data", "x"}) {
      std::string q = LowerText(style.NormalizeSeparators(partial));
      std::vector<FileInfo> want;
      for (const FileInfo& f : files) {
        if (f.Path.empty() || !f.IsDir) continue;
        const std::string lower = LowerText(f.Path);
        if (lower.ends_with(q) || lower.find(style.Separator() + q + style.Separator()) != std::string::npos) {
          want.push_back(f);
        }
      }
      std::stable_sort(want.begin(), want.end(), [](const FileInfo& a, const FileInfo& b) {
        return a.Path.size() != b.Path.size() ? a.Path.size() < b.Path.size() : a.Path < b.Path;
      });
      std::vector<FileInfo> got = index.FindDirectoriesByPartialPath(partial);
      ASSERT_EQ(got.size(), want.size()) << partial;
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].Path, want[i].Path) << partial;
    }
  }
}

TEST(BuildPath, FollowsTheParentChain) {
  std::map<std::uint64_t, FileEntry> entries;
  auto put = [&](std::uint64_t ref, std::uint64_t parent, std::string name) {
    entries[ref] = FileEntry{std::move(name), ref, parent, 0, 0};
    return entries[ref];
  };
  auto lookup = [&](std::uint64_t ref) -> std::optional<EntryLink> {
    auto it = entries.find(ref);
    if (it == entries.end()) return std::nullopt;
    return EntryLink{it->second.Name, it->second.ParentReferenceNumber};
  };
  const PathStyle win = PathStyle::Windows();
  put(5, 5, ".");
  put(10, 5, "Users");
  put(11, 10, "Public");
  EXPECT_EQ(BuildPath(win, put(12, 11, "notes.txt"), lookup), "C:\\Users\\Public\\notes.txt");
  EXPECT_EQ(BuildPath(win, put(13, 999, "orphan.txt"), lookup), "C:\\orphan.txt");
  EXPECT_EQ(BuildPath(win, put(14, 5, "."), lookup), "");
  EXPECT_EQ(BuildPath(win, put(15, 5, ""), lookup), "");
  // An entry that is its own parent sits directly below the root.
  EXPECT_EQ(BuildPath(win, put(16, 16, "loop"), lookup), "C:\\loop");
  EXPECT_EQ(BuildPath(PathStyle::Posix(), entries[12], lookup), "/Users/Public/notes.txt");

  // 120 nested directories: the nearest 100 ancestors are kept.
  std::uint64_t parent = 5;
  for (std::uint64_t i = 0; i < 120; ++i) {
    put(1000 + i, parent, "d" + std::to_string(i));
    parent = 1000 + i;
  }
  std::string want = "C:\\";
  for (int i = 20; i < 120; ++i) want += "d" + std::to_string(i) + "\\";
  EXPECT_EQ(BuildPath(win, put(2000, parent, "leaf"), lookup), want + "leaf");
}

TEST(FileIndex, BuildPathLockedReadsTheRecords) {
  TreeBuilder t(PathStyle::Windows());
  t.Add("Users/Public", true);
  FileIndex index(PathStyle::Windows());
  index.loadFilesIntoMemory(t.Files());
  EXPECT_EQ(index.buildPathLocked(FileEntry{"new.txt", 50, t.Files()[1].FileReference, 0, 0}),
            "C:\\Users\\Public\\new.txt");
}

TEST(FileIndex, ProgressGoesToTheReporterWithoutTheIndexLock) {
  FileIndex index(PathStyle::Windows());
  index.emitProgress(phase::kScan, "nobody listens", 0, 0, false);
  std::vector<ProgressEvent> events;
  index.SetProgressReporter([&](ProgressEvent e) {
    events.push_back(std::move(e));
    EXPECT_EQ(index.GetFileCount(), 0);  // would deadlock if a lock were held
  });
  index.emitProgress(phase::kFinalize, "Index ready (0 entries)", 0, 0, true);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (ProgressEvent{"finalize", "Index ready (0 entries)", 0, 0, true}));
}

TEST(FileIndex, CloseClearsTheSearchCache) {
  LogCapture logs;
  TreeBuilder t(PathStyle::Windows());
  t.Add("Tools/viewer.exe");
  FileIndex index(PathStyle::Windows());
  index.loadFilesIntoMemory(t.Files());
  index.SmartSearch("viewer");
  EXPECT_EQ(index.GetSearchCacheStats().Size, 1);
  index.Close();
  EXPECT_EQ(index.GetSearchCacheStats().Size, 0);
  EXPECT_EQ(index.GetSearchCacheStats().Generation, 2u);
  EXPECT_EQ(logs.lines.back(), "Shutting down index...");
}

}  // namespace
}  // namespace quorvane::indexer
