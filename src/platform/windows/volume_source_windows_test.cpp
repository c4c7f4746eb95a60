#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/volume_source.h"
#include "platform/windows/testing/wine.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

// Every entry's path below the walked root, joined with "\\" through its parents'
// references, sorted.
std::vector<std::string> sortedRelativePaths(const std::map<std::uint64_t, FileEntry>& byRef) {
  std::vector<std::string> paths;
  for (const auto& [ref, e] : byRef) {
    std::string path = e.Name;
    for (std::uint64_t p = e.ParentReferenceNumber; p != 0; p = byRef.at(p).ParentReferenceNumber) {
      path = byRef.at(p).Name + "\\" + path;
    }
    paths.push_back(path);
  }
  std::ranges::sort(paths);
  return paths;
}

class WindowsWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = TempDir() / win::PathFromText(std::string("qv-walk-") +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "docs" / "deep");
    for (const char* f : {"top.txt", "docs/report ä.pdf", "docs/deep/notes.md"}) {
      ASSERT_TRUE(WriteFileAtomic(root_ / win::PathFromText(f), "x").has_value());
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(WindowsWalkTest, ListsEveryEntryOnceWithParentsThatRebuildThePaths) {
  auto source = OpenVolumeSource(root_);
  ASSERT_TRUE(source.has_value()) << source.error().Text();
  auto entries = (*source)->EnumerateFiles();
  ASSERT_TRUE(entries.has_value()) << entries.error().Text();

  std::map<std::uint64_t, FileEntry> byRef;
  for (const FileEntry& e : *entries) {
    EXPECT_NE(e.FileReferenceNumber, 0u) << e.Name;
    EXPECT_TRUE(byRef.emplace(e.FileReferenceNumber, e).second) << "listed twice: " << e.Name;
  }
  EXPECT_EQ(sortedRelativePaths(byRef),
            (std::vector<std::string>{"docs", "docs\\deep", "docs\\deep\\notes.md", "docs\\report ä.pdf", "top.txt"}));

  // A changed path gives the entry the walk gave it.
  for (const char* f : {"top.txt", "docs/deep/notes.md"}) {
    SCOPED_TRACE(f);
    auto one = (*source)->EntryForPath((*source)->Root() / win::PathFromText(f));
    ASSERT_TRUE(one.has_value()) << one.error().Text();
    EXPECT_EQ(*one, byRef.at(one->FileReferenceNumber));
  }
  EXPECT_FALSE((*source)->EntryForPath(root_ / "gone.txt").has_value());
}

TEST_F(WindowsWalkTest, RefusesRootsThatAreNoFolders) {
  EXPECT_FALSE(OpenVolumeSource(root_ / "missing").has_value());
  EXPECT_FALSE(OpenVolumeSource(root_ / "top.txt").has_value());
}

// Under Wine the index is pointed at a folder of the Unix side: its entries rebuild
// to full Windows paths below a Z:\ root, names outside ASCII intact. That holds
// while Wine runs in a Unix locale of UTF-8: in one the machine lacks it reads Unix
// names as ASCII, cannot open those outside it, and this test fails (Wine's, not
// ours: tests and benchmarks run it in C.UTF-8 then).
TEST(WindowsWalk, ListsAFolderTreeUnderItsFullWindowsPaths) {
  const fs::path root = testing::ScratchDir() / win::PathFromText("qv-walk-日本");
  fs::remove_all(root);
  fs::create_directories(root / "sub");
  ASSERT_TRUE(WriteFileAtomic(root / "sub" / win::PathFromText("ñandú 日本.txt"), "x").has_value());

  auto source = OpenVolumeSource(root);
  ASSERT_TRUE(source.has_value()) << source.error().Text();
  const std::string rootText = win::PathText((*source)->Root());
  if (testing::RunningUnderWine()) {
    EXPECT_TRUE(rootText.starts_with("Z:\\")) << rootText;
  }
  auto entries = (*source)->EnumerateFiles();
  ASSERT_TRUE(entries.has_value()) << entries.error().Text();
  std::map<std::uint64_t, FileEntry> byRef;
  for (const FileEntry& e : *entries) byRef.emplace(e.FileReferenceNumber, e);
  std::vector<std::string> paths;
  for (const std::string& below : sortedRelativePaths(byRef)) paths.push_back(rootText + "\\" + below);
  const std::string file = rootText + "\\sub\\ñandú 日本.txt";
  EXPECT_EQ(paths, (std::vector<std::string>{rootText + "\\sub", file}));
  EXPECT_TRUE(fs::is_regular_file(win::PathFromText(file))) << file;
  std::error_code ec;
  fs::remove_all(root, ec);
}

// A name may end in a space or a dot, which Windows drops from each name of a plain
// path: such folders are made here through the \\?\ prefix, and the walk lists them
// and what lies below them, names as they are.
TEST_F(WindowsWalkTest, FoldersWhoseNamesEndInASpaceOrADotAreListed) {
  const std::wstring verbatimRoot = LR"(\\?\)" + fs::absolute(root_).make_preferred().native();
  // Each folder before those inside it.
  const std::vector<std::wstring> folders{L"\\trailing ", L"\\trailing \\inner. ", L"\\dotted."};
  const std::vector<std::wstring> files{L"\\trailing \\a.txt", L"\\trailing \\inner. \\b.txt ", L"\\dotted.\\c.txt"};
  for (const std::wstring& folder : folders) {
    ASSERT_TRUE(CreateDirectoryW((verbatimRoot + folder).c_str(), nullptr)) << GetLastError();
  }
  for (const std::wstring& file : files) {
    win::Handle h(CreateFileW((verbatimRoot + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(h.Valid()) << GetLastError();
  }
  auto source = OpenVolumeSource(root_);
  ASSERT_TRUE(source.has_value()) << source.error().Text();
  auto entries = (*source)->EnumerateFiles();
  ASSERT_TRUE(entries.has_value()) << entries.error().Text();
  std::map<std::uint64_t, FileEntry> byRef;
  for (const FileEntry& e : *entries) byRef.emplace(e.FileReferenceNumber, e);
  EXPECT_EQ(sortedRelativePaths(byRef),
            (std::vector<std::string>{"docs", "docs\\deep", "docs\\deep\\notes.md", "docs\\report ä.pdf", "dotted.",
                                      "dotted.\\c.txt", "top.txt", "trailing ", "trailing \\a.txt",
                                      "trailing \\inner. ", "trailing \\inner. \\b.txt "}));
  // Removed through the same prefix: a plain path would name other folders.
  for (const std::wstring& file : files) DeleteFileW((verbatimRoot + file).c_str());
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    RemoveDirectoryW((verbatimRoot + *folder).c_str());
  }
}

// Wine keeps no change journal on any volume: each control code fails with error 50
// (not supported), reported with its code, which is what sends the index to the
// folder walk.
TEST(WindowsVolumeDevice, AVolumeWithoutAJournalReportsTheCode) {
  if (!testing::RunningUnderWine()) GTEST_SKIP() << "a volume without a journal is known only under Wine";
  // C: is the prefix's own folder; Z: (the Unix root) may be refused already at opening.
  for (const char* letter : {"C", "Z"}) {
    SCOPED_TRACE(letter);
    auto device = OpenVolumeDevice(letter);
    if (!device && letter[0] == 'Z') {
      EXPECT_NE(device.error().Text().find("open volume"), std::string::npos) << device.error().Text();
      continue;
    }
    ASSERT_TRUE(device.has_value()) << device.error().Text();
    std::vector<std::byte> answer(4096);
    std::array<std::byte, 40> request{};
    auto queried = (*device)->QueryUsnJournal(answer);
    auto enumerated = (*device)->EnumUsnData(std::span(request).first(24), answer);
    auto read = (*device)->ReadUsnJournal(request, answer);
    for (const auto* failed : {&queried, &enumerated, &read}) {
      ASSERT_FALSE(failed->has_value());
      EXPECT_EQ(failed->error().code, 50u) << failed->error().error.Text();
      EXPECT_FALSE(failed->error().error.Text().empty());
    }
    EXPECT_TRUE((*device)->Close().has_value());
  }
}

// The system drive's journal, read through the device as the index reads it. Needs
// administrator rights and NTFS; elsewhere the device reports why, and the index
// walks the folders instead.
TEST(WindowsVolumeDevice, ReadsTheSystemDrivesChangeJournal) {
  QV_SKIP_UNDER_WINE("Wine answers every change-journal control code with error 50");
  auto device = OpenVolumeDevice("C");
  if (!device) GTEST_SKIP() << "C: cannot be opened (administrator rights needed): " << device.error().Text();
  std::array<std::byte, 128> state{};
  auto queried = (*device)->QueryUsnJournal(state);
  if (!queried) GTEST_SKIP() << "C: keeps no change journal: " << queried.error().error.Text();
  ASSERT_GE(*queried, 56u);  // USN_JOURNAL_DATA_V0 at least
  std::uint64_t journalID = 0;
  std::int64_t firstUsn = 0, nextUsn = 0;
  std::memcpy(&journalID, state.data(), 8);
  std::memcpy(&firstUsn, state.data() + 8, 8);
  std::memcpy(&nextUsn, state.data() + 16, 8);
  EXPECT_LE(firstUsn, nextUsn);

  // READ_USN_JOURNAL_DATA_V0 from the oldest record: every reason, no waiting.
  std::array<std::byte, 40> request{};
  const std::uint32_t everyReason = 0xFFFFFFFF;
  std::memcpy(request.data(), &firstUsn, 8);
  std::memcpy(request.data() + 8, &everyReason, 4);
  std::memcpy(request.data() + 32, &journalID, 8);
  std::vector<std::byte> answer(65536);
  auto read = (*device)->ReadUsnJournal(request, answer);
  ASSERT_TRUE(read.has_value()) << read.error().error.Text();
  ASSERT_GE(*read, 8u);

  // The file id GetFileInformationByHandle gives is the journal's reference.
  const fs::path windows = L"C:\\Windows";
  win::Handle h(CreateFileW(windows.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(h.Valid());
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h.Get(), &info));
  auto path = (*device)->PathOf((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(CompareStringOrdinal(win::Widen(*path).c_str(), -1, L"C:\\Windows", -1, TRUE), CSTR_EQUAL) << *path;
  EXPECT_TRUE((*device)->Close().has_value());
}

}  // namespace
}  // namespace quorvane::platform
