#include "indexer/record_store.h"

#include <gtest/gtest.h>

#include "indexer/test_tree.h"

namespace quorvane::indexer {
namespace {

// Slots 0 Users, 1 Ann, 2 report.pdf, chained through their parents.
RecordStore annsFolder(const PathStyle& style) {
  testing::TreeBuilder t(style);
  t.Add("Users/Ann/report.pdf");
  RecordStore s(style);
  s.Reset(3, 32);
  for (const FileInfo& f : t.Files()) s.Append(f);
  s.SetParentSlot(1, 0);
  s.SetParentSlot(2, 1);
  return s;
}

TEST(RecordStore, AssemblesPathsAndTheirMeasuresFromTheChain) {
  const RecordStore w = annsFolder(PathStyle::Windows());
  EXPECT_EQ(w.Path(2), "C:\\Users\\Ann\\report.pdf");
  std::string lower;
  w.AppendLowerPath(lower, 2);
  EXPECT_EQ(lower, "c:\\users\\ann\\report.pdf");
  EXPECT_EQ(w.Metrics(2).bytes, w.Path(2).size());
  EXPECT_EQ(w.Metrics(2).separators, 3u);
  EXPECT_EQ(w.LowerExtension(2), ".pdf");
  EXPECT_EQ(w.Record(2).IconPath, "pdf");

  const RecordStore p = annsFolder(PathStyle::Posix());
  EXPECT_EQ(p.Path(2), "/Users/Ann/report.pdf");
  EXPECT_EQ(p.Metrics(2).separators, 3u);
}

TEST(RecordStore, RenamedDirectoriesCarryTheirSubtree) {
  RecordStore s = annsFolder(PathStyle::Windows());
  const std::uint16_t pdf = s.ExtensionId(2);
  s.Rename(1, "Bob");
  s.Rename(2, "Report.TXT");
  EXPECT_EQ(s.Path(2), "C:\\Users\\Bob\\Report.TXT");
  EXPECT_EQ(s.NormName(2), "report.txt");
  EXPECT_EQ(s.LowerExtension(2), ".txt");
  EXPECT_EQ(s.ExtensionLiveCount(pdf), 0u);
  EXPECT_EQ(s.ExtensionLiveCount(*s.FindExtension(".txt")), 1u);
}

TEST(RecordStore, ClearedSlotsAreEmptyButKeepTheirChildrensPaths) {
  RecordStore s = annsFolder(PathStyle::Posix());
  const std::uint16_t none = s.ExtensionId(1);
  s.Clear(1);
  EXPECT_FALSE(s.Live(1));
  EXPECT_EQ(s.Record(1), FileInfo{});
  EXPECT_EQ(s.ExtensionLiveCount(none), 1u);  // only "Users" is left without extension
  EXPECT_EQ(s.Path(2), "/Users/Ann/report.pdf");
}

}  // namespace
}  // namespace quorvane::indexer
