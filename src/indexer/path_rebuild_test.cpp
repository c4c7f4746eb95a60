#include "indexer/path_rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/testing/scratch_dir.h"
#include "indexer/build_index.h"
#include "indexer/cache_database.h"
#include "indexer/file_index.h"

namespace quorvane::indexer {
namespace {

struct Link {
  std::uint64_t ref;
  std::uint64_t parent;
  std::string name;
};

struct PathCase {
  const char* what;
  std::vector<Link> links;
  // Reference of the entry whose path is compared; the other links only surround it.
  std::uint64_t of;
  std::string want;  // "": the entry has no path
};

// `count` names alternating between "a" and "b", from the top down, ending in "a".
std::string cyclePath(int count) {
  std::string path = "C:\\";
  // i counts the steps up from the entry, so even steps are "a". cyclePath(101) is the entry plus
  // kMaxAncestors ancestors, with "a" at both ends.
  for (int i = count - 1; i >= 0; --i) path += std::string(i % 2 == 0 ? "a" : "b") + (i > 0 ? "\\" : "");
  return path;
}

std::vector<PathCase> pathCases() {
  const std::vector<Link> tree = {{5, 5, "."}, {10, 5, "Users"}, {11, 10, "Public"}, {12, 11, "notes.txt"}};
  // Extends a copy, so links added for one case do not show up in another.
  auto with = [&](std::vector<Link> more) {
    std::vector<Link> links = tree;
    links.insert(links.end(), more.begin(), more.end());
    return links;
  };
  std::vector<Link> deep = {{5, 5, "."}};
  std::string deepWant = "C:\\";
  for (std::uint64_t i = 0; i < 120; ++i) {
    deep.push_back({1000 + i, i == 0 ? 5 : 999 + i, "d" + std::to_string(i)});
    // d119 is the entry and its 100 nearest ancestors are d118 up to d19, so d0 to d18 fall out of
    // the wanted path.
    if (i >= 19) deepWant += "d" + std::to_string(i) + (i < 119 ? "\\" : "");
  }
  return {
      {"below the root", tree, 10, "C:\\Users"},
      {"nested", tree, 12, "C:\\Users\\Public\\notes.txt"},
      {"entry named dot", with({{14, 11, "."}}), 14, ""},
      {"entry named empty", with({{15, 11, ""}}), 15, ""},
      {"parent named empty", with({{19, 10, ""}, {20, 19, "under.txt"}}), 20, "C:\\under.txt"},
      {"unknown parent", with({{13, 999, "orphan.txt"}}), 13, "C:\\orphan.txt"},
      {"parent reference 0 ends the chain", with({{0, 0, "zero"}, {21, 0, "top.txt"}}), 21, "C:\\top.txt"},
      {"own parent", with({{16, 16, "loop"}}), 16, "C:\\loop"},
      {"parent cycle keeps the nearest ancestors", with({{30, 31, "a"}, {31, 30, "b"}}), 30, cyclePath(101)},
      {"deep chain keeps the nearest ancestors", deep, 1119, deepWant},
  };
}

// The scan, the live index and the cache load all build paths with one rule; each
// case is checked where a fresh scan turns entries into records and where a cache
// load rebuilds the paths of stored rows.
TEST(BuildPath, OneRuleForScanAndCacheLoad) {
  const PathStyle style = PathStyle::Windows();
  for (const PathCase& c : pathCases()) {
    SCOPED_TRACE(c.what);
    std::vector<FileEntry> entries;
    std::vector<FileInfo> rows;
    for (const Link& l : c.links) {
      // The zeros are attributes and timestamp: even parents carry no directory bit, so the paths
      // must follow from references and names alone.
      entries.push_back(FileEntry{l.name, l.ref, l.parent, 0, 0});
      FileInfo& r = rows.emplace_back();
      // Path is left unset, so the load has no stored path to fall back on.
      r.FileReference = l.ref;
      r.ParentReference = l.parent;
      r.Name = l.name;
    }

    auto of = std::find_if(rows.begin(), rows.end(), [&](const FileInfo& r) { return r.FileReference == c.of; });
    ASSERT_NE(of, rows.end());
    EXPECT_EQ(BuildPath(style, *of, RecordMap(rows)), c.want) << "record map";

    FileIndex index(style);
    const std::vector<FileInfo> scanned = recordsFromEntries(index, entries, nullptr);
    auto found =
        std::find_if(scanned.begin(), scanned.end(), [&](const FileInfo& r) { return r.FileReference == c.of; });
    // A scan may leave out an entry that has no path, so a missing record counts as an empty path.
    EXPECT_EQ(found == scanned.end() ? std::string() : found->Path, c.want) << "scan";

    ScratchDir dir("qv-pathrebuild");
    auto cache = BinaryCache::Open(dir.Path(), style);
    ASSERT_TRUE(cache.has_value()) << cache.error().Text();
    ASSERT_TRUE((*cache)->BulkInsert(rows).has_value());
    auto loaded = (*cache)->LoadAll();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    auto row = std::find_if(loaded->begin(), loaded->end(), [&](const FileInfo& r) { return r.FileReference == c.of; });
    // Here the row itself must come back, even when its path is empty.
    ASSERT_NE(row, loaded->end());
    EXPECT_EQ(row->Path, c.want) << "cache load";
  }
}

}  // namespace
}  // namespace quorvane::indexer
