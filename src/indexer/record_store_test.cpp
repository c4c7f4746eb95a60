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

// Once settled, a chained slot's parent reference comes from its parent slot and the
// others keep their own; both must hand back what was given, also after a change.
TEST(RecordStore, ParentReferencesSurviveSettlingAndLaterChanges) {
  RecordStore s = annsFolder(PathStyle::Posix());
  s.Append(FileEntry{"orphan.txt", 900, 777, 0, 0}, false);  // parent not indexed
  const std::uint64_t before[] = {s.ParentReference(0), s.ParentReference(1), s.ParentReference(2),
                                  s.ParentReference(3)};
  EXPECT_EQ(before[3], 777u);
  s.SettleParents();
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(s.ParentReference(slot), before[slot]) << slot;
    EXPECT_EQ(s.Record(slot).ParentReference, before[slot]) << slot;
  }

  // report.pdf moves below the orphan's parent: the new reference holds while the
  // path still chains to Ann, and after it is chained to nothing.
  s.Update(2, FileEntry{"report.pdf", s.Reference(2), 777, 0, 0}, false);
  EXPECT_EQ(s.ParentReference(2), 777u);
  EXPECT_EQ(s.Path(2), "/Users/Ann/report.pdf");
  s.SetParentSlot(2, kNoSlot);
  EXPECT_EQ(s.ParentReference(2), 777u);
  // Back below Ann: told by the slot again.
  s.Update(2, FileEntry{"report.pdf", s.Reference(2), s.Reference(1), 0, 0}, false);
  s.SetParentSlot(2, 1);
  EXPECT_EQ(s.ParentReference(2), s.Reference(1));
  EXPECT_EQ(s.Path(2), "/Users/Ann/report.pdf");

  // Appended after settling, then chained.
  const std::uint32_t late = s.Append(FileEntry{"late.txt", 901, s.Reference(1), 0, 0}, false);
  EXPECT_EQ(s.ParentReference(late), s.Reference(1));
  s.SetParentSlot(late, 1);
  EXPECT_EQ(s.Record(late).ParentReference, s.Reference(1));
  EXPECT_EQ(s.Record(late).Path, "/Users/Ann/late.txt");
}

// Attributes are numbered per distinct value; values past the numbered ones must
// still come back exactly, and a slot may move between both kinds.
TEST(RecordStore, EveryDistinctAttributeValueComesBack) {
  RecordStore s(PathStyle::Posix());
  s.Reset(0, 0);
  constexpr std::uint32_t kSlots = 600;
  auto value = [](std::uint32_t i) { return (i % 300) * 0x10001u + kAttributeExecutable; };
  for (std::uint32_t i = 0; i < kSlots; ++i) {
    s.Append(FileEntry{"f" + std::to_string(i), 1000 + i, 5, value(i), 0}, false);
  }
  for (std::uint32_t i = 0; i < kSlots; ++i) ASSERT_EQ(s.Attributes(i), value(i)) << i;
  s.Update(299, FileEntry{"f299", 1299, 5, value(0), 0}, false);
  s.Update(0, FileEntry{"f0", 1000, 5, 0xABCDEF, 0}, false);
  EXPECT_EQ(s.Attributes(299), value(0));
  EXPECT_EQ(s.Record(0).Attributes, 0xABCDEFu);
  EXPECT_EQ(s.Attributes(599), value(599));
}

// A reference keeps its upper word as a number per distinct value; past the
// numbered ones (an upper word per slot here) it must still come back exactly, in
// lookups, parent references and records.
TEST(RecordStore, EveryReferenceComesBack) {
  RecordStore s(PathStyle::Posix());
  s.Reset(0, 0);
  constexpr std::uint32_t kSlots = 70000;
  auto reference = [](std::uint32_t i) { return (std::uint64_t{i} << 32) | (0xFFFF0000u + i % 7); };
  for (std::uint32_t i = 0; i < kSlots; ++i) {
    s.Append(FileEntry{"f", reference(i), i == 0 ? 0 : reference(i - 1), 0, 0}, false);
    if (i > 0) s.SetParentSlot(i, i - 1);
  }
  s.SettleParents();
  for (std::uint32_t i = 0; i < kSlots; ++i) {
    ASSERT_EQ(s.Reference(i), reference(i)) << i;
    ASSERT_EQ(s.ParentReference(i), i == 0 ? 0 : reference(i - 1)) << i;
  }
  // Between numbered and unnumbered upper words both ways.
  s.Update(kSlots - 1, FileEntry{"f", 42, reference(kSlots - 2), 0, 0}, false);
  s.Update(1, FileEntry{"f", reference(kSlots - 1), reference(0), 0, 0}, false);
  EXPECT_EQ(s.Record(kSlots - 1).FileReference, 42u);
  EXPECT_EQ(s.Record(1).FileReference, reference(kSlots - 1));
}

}  // namespace
}  // namespace quorvane::indexer
