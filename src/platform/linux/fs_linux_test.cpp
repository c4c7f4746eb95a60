// What the Linux backend's file helpers promise beyond the portable ones: POSIX
// modes that keep the launcher's files to their user, and the folders below $HOME.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/testing/scoped_env.h"
#include "common/testing/scratch_dir.h"
#include "platform/fs.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

// Each test gets a fresh scratch folder of its own, so the modes and links one test sets up cannot
// reach another.
class LinuxFsTest : public ::testing::Test {
 protected:
  ScratchDir tmp_{"qv-fs"};
  // Built from tmp_, so it must stay declared after it; IndexCacheDirTest's members build on dir_
  // in turn.
  const fs::path dir_ = tmp_.Path();
};

// A replaced file takes the new mode, private unless asked otherwise.
TEST_F(LinuxFsTest, AtomicWriteIsPrivateByDefault) {
  fs::path target = dir_ / "state.json";
  // The first write leaves a 0644 file in place. The second names no mode and must end at 0600,
  // which shows that the default replaces the mode of an existing file instead of keeping it.
  ASSERT_TRUE(WriteFileAtomic(target, "first version, longer", 0644).has_value());
  ASSERT_TRUE(WriteFileAtomic(target, "second").has_value());
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// symlink_status reads the entry itself, so a link is not reported with its target's mode.
// perms::mask also keeps the set-id and sticky bits, so a stray one fails the comparisons below.
fs::perms modeOf(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; }

// In octal these four are 0700, 0600, 0644 and 0755.
constexpr fs::perms kPrivateDir = fs::perms::owner_all;
constexpr fs::perms kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms kOpenFile = kPrivateFile | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kOpenDir =
    kPrivateDir | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

// The mode is set explicitly because that of a newly created file depends on the umask; under 077
// it would already be private and the tests would prove nothing. The temporary stream closes at
// the end of its statement, so the text is written before the mode changes.
void writeOpen(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
  fs::permissions(file, kOpenFile);
}

TEST_F(LinuxFsTest, MakeTreePrivateTightensFoldersAndFilesButNotLinkTargets) {
  const fs::path tree = dir_ / "quorvane";
  fs::create_directories(tree / "roots" / "abc");
  writeOpen(tree / "clipboard_history.json", "[]");
  writeOpen(tree / "roots" / "abc" / "file_index.db", "db");
  writeOpen(dir_ / "outside.txt", "not ours");
  // The target lies beside the tree, not in it, so following the link would show up as a changed
  // mode on outside.txt.
  fs::create_symlink(dir_ / "outside.txt", tree / "link");
  for (const fs::path& d : {tree, tree / "roots", tree / "roots" / "abc"}) fs::permissions(d, kOpenDir);

  ASSERT_TRUE(MakeTreePrivate(tree).has_value());
  for (const fs::path& d : {tree, tree / "roots", tree / "roots" / "abc"}) EXPECT_EQ(modeOf(d), kPrivateDir) << d;
  EXPECT_EQ(modeOf(tree / "clipboard_history.json"), kPrivateFile);
  EXPECT_EQ(modeOf(tree / "roots" / "abc" / "file_index.db"), kPrivateFile);
  EXPECT_EQ(modeOf(dir_ / "outside.txt"), kOpenFile) << "a link is not followed";
  EXPECT_EQ(ReadFile(tree / "clipboard_history.json").value(), "[]");

  // A tree that does not exist counts as success, so callers need not check for it first.
  EXPECT_TRUE(MakeTreePrivate(dir_ / "absent").has_value());
}

TEST_F(LinuxFsTest, CreatePrivateFileMakesOrTightensWithoutTouchingContent) {
  ASSERT_TRUE(CreatePrivateFile(dir_ / "new.db").has_value());
  EXPECT_EQ(modeOf(dir_ / "new.db"), kPrivateFile);
  EXPECT_EQ(fs::file_size(dir_ / "new.db"), 0u);

  writeOpen(dir_ / "old.db", "pages");
  ASSERT_TRUE(CreatePrivateFile(dir_ / "old.db").has_value());
  EXPECT_EQ(modeOf(dir_ / "old.db"), kPrivateFile);
  EXPECT_EQ(ReadFile(dir_ / "old.db").value(), "pages");

  // The target is an existing file that the same call has just accepted, so the refusal can only
  // come from the link.
  fs::create_symlink(dir_ / "old.db", dir_ / "link.db");
  EXPECT_FALSE(CreatePrivateFile(dir_ / "link.db").has_value()) << "a link in place of the file is refused";
}

TEST_F(LinuxFsTest, ConfigDirIsCreatedPrivateAndAnOpenOneIsTightened) {
  ScopedEnv home("HOME", dir_.string());
  auto created = ConfigDir();
  // The mode has to be read before the next line opens the folder to 0755, which gives the second
  // ConfigDir call something to tighten. A failed first call skips both steps and is reported by
  // the ASSERT below.
  const fs::perms createdMode = created ? modeOf(*created) : fs::perms::none;
  if (created) fs::permissions(*created, kOpenDir);
  auto again = ConfigDir();
  ASSERT_TRUE(created.has_value());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(createdMode, kPrivateDir);
  EXPECT_EQ(modeOf(*again), kPrivateDir);
}

TEST_F(LinuxFsTest, ConfigDirIsCreatedBelowHome) {
  ScopedEnv home("HOME", dir_.string());
  auto dir = ConfigDir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, dir_ / ".local" / "share" / "quorvane");
  EXPECT_TRUE(fs::is_directory(*dir));
}

// The index cache lives with the caches; what an older version left in the data
// folder is moved there once, or removed, and the user's own files stay.
class IndexCacheDirTest : public LinuxFsTest {
 protected:
  // Each cache file holds its own name, such as "old path_cache.bin", so a test can tell that the
  // right file arrived at the right place. Files already there are overwritten, which lets a test
  // call this again to restore the old layout.
  void SetUp() override {
    fs::create_directories(old_ / "roots" / "abc");
    for (const char* name : {"file_index.db", "file_index.db-wal", "path_cache.bin", "roots/abc/file_index.db"}) {
      std::ofstream(old_ / name) << "old " << name;
    }
    for (const char* name : {"clipboard_history.json", "launch_stats.json", "auth_token.enc"}) {
      std::ofstream(old_ / name) << "mine";
    }
  }
  // "roots" is checked as a folder, so one that was emptied but left behind fails too.
  void expectNoCacheIn(const fs::path& dir) {
    for (const char* name : {"file_index.db", "file_index.db-wal", "path_cache.bin", "roots"}) {
      EXPECT_FALSE(fs::exists(dir / name)) << dir / name;
    }
  }
  void expectUserFilesKept() {
    for (const char* name : {"clipboard_history.json", "launch_stats.json", "auth_token.enc"}) {
      EXPECT_EQ(ReadFile(old_ / name).value_or(""), "mine") << name;
    }
  }

  ScopedEnv home_{"HOME", dir_.string()};
  // Both XDG variables are overridden so that the folders are derived from the scratch HOME, not
  // from the settings of the machine running the test.
  ScopedEnv data_{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv cache_{"XDG_CACHE_HOME", std::nullopt};
  const fs::path old_ = dir_ / ".local" / "share" / "quorvane";
};

TEST_F(IndexCacheDirTest, AnOldCacheIsMovedToTheCacheFolder) {
  struct Case {
    std::optional<std::string> cacheHome;
    fs::path want;
  };
  const Case cases[] = {
      {std::nullopt, dir_ / ".cache" / "quorvane"},
      {(dir_ / "xdg-cache").string(), dir_ / "xdg-cache" / "quorvane"},
      {"relative/cache", dir_ / ".cache" / "quorvane"},  // a relative XDG folder is ignored
  };
  for (const Case& c : cases) {
    // gtest has already called this once, so the first pass only rewrites the same files; later
    // passes put back what the previous one moved away.
    SetUp();
    ScopedEnv cacheHome("XDG_CACHE_HOME", c.cacheHome);
    auto dir = IndexCacheDir();
    ASSERT_TRUE(dir.has_value()) << dir.error().Text();
    EXPECT_EQ(*dir, c.want);
    EXPECT_EQ(modeOf(*dir), kPrivateDir);
    EXPECT_EQ(ReadFile(*dir / "file_index.db").value_or(""), "old file_index.db");
    EXPECT_EQ(ReadFile(*dir / "file_index.db-wal").value_or(""), "old file_index.db-wal");
    EXPECT_EQ(ReadFile(*dir / "path_cache.bin").value_or(""), "old path_cache.bin");
    EXPECT_EQ(ReadFile(*dir / "roots" / "abc" / "file_index.db").value_or(""), "old roots/abc/file_index.db");
    expectNoCacheIn(old_);
    expectUserFilesKept();
    // Nothing is left to move the next time.
    ASSERT_TRUE(IndexCacheDir().has_value());
    EXPECT_EQ(ReadFile(*dir / "file_index.db").value_or(""), "old file_index.db");
    // The first and third cases share .cache/quorvane. Left in place, the first case's files would
    // count as a cache already there, and the third would no longer test a move.
    fs::remove_all(*dir);
  }
}

TEST_F(IndexCacheDirTest, ACacheAlreadyInTheCacheFolderWinsAndTheOldOneGoes) {
  const fs::path cache = dir_ / ".cache" / "quorvane";
  fs::create_directories(cache);
  // Only the database exists here, so the old -wal file has no counterpart in the way and must be
  // kept out on purpose.
  std::ofstream(cache / "file_index.db") << "new";
  ASSERT_EQ(IndexCacheDir().value_or(fs::path()), cache);
  EXPECT_EQ(ReadFile(cache / "file_index.db").value_or(""), "new");
  EXPECT_FALSE(fs::exists(cache / "file_index.db-wal")) << "an old journal never joins a newer database";
  expectNoCacheIn(old_);
  expectUserFilesKept();
}

TEST_F(IndexCacheDirTest, ACacheThatCannotBeMovedIsRemoved) {
  // A cache folder on another file system (a RAM disk) cannot take the files by renaming.
  std::error_code ec;
  if (!fs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no /dev/shm";
  ScratchDir other("qv-cache", "/dev/shm");
  struct stat a {
  }, b{};
  // Renaming across file systems fails, and differing st_dev values show that the two folders are
  // on separate ones. On a shared one the move would succeed and the removal would never be tried.
  if (::stat(other.Path().c_str(), &a) != 0 || ::stat(dir_.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "/dev/shm is on the same file system as " << dir_;
  }
  ScopedEnv cacheHome("XDG_CACHE_HOME", other.Path().string());
  auto dir = IndexCacheDir();
  ASSERT_TRUE(dir.has_value()) << dir.error().Text();
  EXPECT_EQ(*dir, other.Path() / "quorvane");
  expectNoCacheIn(old_);
  // The files are not copied over as a fallback either: the cache is gone from both places.
  expectNoCacheIn(*dir);
  expectUserFilesKept();
}

}  // namespace
}  // namespace quorvane::platform
