/*
 * Exercises the file functions against the real file system, in a folder the fixture makes anew
 * for each test and removes afterwards. Content goes in through WriteFileAtomic and is checked
 * through ReadFile or MappedFile, so both sides must agree on names and bytes. The configuration
 * test points LOCALAPPDATA at the fixture's folder, which keeps the user's own folder out of it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/fs.h"
#include "platform/mapped_file.h"
#include "platform/windows/win_text.h"
#include "platform/writable_file.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

class WindowsFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir() /
           win::PathFromText(std::string("qv-fs-ä-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted earlier run of the same test may have left; the ä in the name
    // puts a non-ASCII character in every path below.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Names beyond the ANSI code page must survive every step, and messages name them in UTF-8.
TEST_F(WindowsFsTest, NonAsciiNamesRoundTripThroughWritesReadsAndMessages) {
  for (const char* name : {"ä.txt", "日本語.json", "emoji-😀.txt"}) {
    SCOPED_TRACE(name);
    fs::path target = dir_ / win::PathFromText(name);
    EXPECT_EQ(win::PathText(target.filename()), name);
    ASSERT_TRUE(WriteFileAtomic(target, "first, longer").has_value());
    // Shorter than the first text, so leftover bytes would show in the read.
    ASSERT_TRUE(WriteFileAtomic(target, "second").has_value());
    EXPECT_EQ(ReadFile(target).value(), "second");
    EXPECT_FALSE(fs::exists(fs::path(target) += ".tmp"));
  }
  auto missing = ReadFile(dir_ / win::PathFromText("fehlt-ö.txt"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Text().find("fehlt-ö.txt"), std::string::npos) << missing.error().Text();
}

TEST_F(WindowsFsTest, WritesFailCleanlyAndLimitsHold) {
  auto st = WriteFileAtomic(dir_ / "missing" / "x", "data");
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Text().find("missing"), std::string::npos);

  ASSERT_TRUE(WriteFileAtomic(dir_ / "big", std::string(100, 'x')).has_value());
  // The 100 bytes exceed 99 and are refused, while a limit of 100 is met exactly.
  EXPECT_FALSE(ReadFile(dir_ / "big", 99).has_value());
  EXPECT_EQ(ReadFile(dir_ / "big", 100)->size(), 100u);

  auto file = WritableFile::Create(dir_ / "closed", 0600);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->Close().has_value());
  EXPECT_FALSE(file->Write("late").has_value());
}

TEST_F(WindowsFsTest, ConfigFolderLivesUnderLocalAppData) {
  const wchar_t* before = ::_wgetenv(L"LOCALAPPDATA");
  // Copied because changing the variable may invalidate the pointer from _wgetenv.
  std::wstring saved = before != nullptr ? before : L"";
  ASSERT_EQ(::_wputenv_s(L"LOCALAPPDATA", dir_.c_str()), 0);
  // Both results are taken before either is checked, so that a failing assertion cannot skip
  // restoring the variable.
  auto config = ConfigDir();
  auto cache = IndexCacheDir();
  ::_wputenv_s(L"LOCALAPPDATA", saved.c_str());
  ASSERT_TRUE(config.has_value()) << config.error().Text();
  EXPECT_EQ(*config, dir_ / "Quorvane");
  EXPECT_TRUE(fs::is_directory(*config));
  EXPECT_EQ(cache.value(), *config);
}

TEST_F(WindowsFsTest, MappedFileServesContentEmptyFilesAndNamesTheFailingStep) {
  ASSERT_TRUE(WriteFileAtomic(dir_ / "data", "mapped bytes").has_value());
  ASSERT_TRUE(WriteFileAtomic(dir_ / "empty", "").has_value());
  auto mapped = MappedFile::Open(dir_ / "data");
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(mapped->Data(), "mapped bytes");
  EXPECT_TRUE(mapped->Close().has_value());
  // Windows refuses to map a file of zero length, yet opening one must succeed with empty data.
  EXPECT_TRUE(MappedFile::Open(dir_ / "empty").value().Data().empty());
  auto missing = MappedFile::Open(dir_ / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().step, MappedFile::Step::kStatus);
}

}  // namespace
}  // namespace quorvane::platform
