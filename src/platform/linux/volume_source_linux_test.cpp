/*
 * Runs the volume source on a real folder tree in a scratch folder, opened through
 * OpenVolumeSource. The fixture creates files with fixed times and modes, mounts filesystems where
 * permitted, and turns the flat listing back into paths by following parent references. Comparing
 * those paths therefore checks names and references together. Cases that need a mount are skipped
 * without the permission, and the unreadable folder is read in a child process that gives up root.
 */
#include "platform/volume_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "common/log.h"
#include "common/testing/scratch_dir.h"
#include "platform/child_process.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh tree. TearDown runs before the members are destroyed, so mounts are gone
// by the time the scratch folder is.
class VolumeSourceTest : public ::testing::Test {
 protected:
  // The unreadable-folder case reads the tree as another user.
  void SetUp() override { ::chmod(root_.c_str(), 0755); }
  void TearDown() override {
    // Newest first, as a later mount may lie inside or show an earlier one. MNT_DETACH also takes
    // a mount off that is still in use.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    mounts_.clear();
    std::error_code ec;
    // Gives back access to the folder one test locks, so that its contents can be deleted. In the
    // other tests it does not exist and the error is ignored.
    fs::permissions(root_ / "docs" / "locked", fs::perms::owner_all, ec);
  }

  // The time is set last because writing the file changes it. Creating a file also changes the
  // time of its folder, so a folder's time must be set after its contents exist.
  void file(const fs::path& rel, std::int64_t mtime = 1700000000, mode_t mode = 0644) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << "x";
    ::chmod((root_ / rel).c_str(), mode);
    setTime(rel, mtime);
  }
  void setTime(const fs::path& rel, std::int64_t mtime, long nsec = 0) {
    timespec times[2] = {{mtime, nsec}, {mtime, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // Mounts for the test; false where this process may not mount.
  bool mount(const char* source, const fs::path& rel, const char* type, unsigned long flags) {
    fs::create_directories(root_ / rel);
    if (::mount(source, (root_ / rel).c_str(), type, flags, nullptr) != 0) return false;
    // Recorded after success alone, so TearDown unmounts just what was mounted here.
    mounts_.push_back(root_ / rel);
    return true;
  }

  // Opens a new source on each call, so two calls share no state.
  std::vector<FileEntry> enumerate() {
    auto source = OpenVolumeSource(root_);
    EXPECT_TRUE(source.has_value()) << source.error().Text();
    auto entries = (*source)->EnumerateFiles();
    EXPECT_TRUE(entries.has_value()) << entries.error().Text();
    return entries ? *entries : std::vector<FileEntry>{};
  }

  // Relative path of every entry, built from the parent references (0 = root).
  static std::map<std::string, FileEntry> byPath(const std::vector<FileEntry>& entries) {
    // Climbs from each entry to reference 0: c.txt, then b, then a gives "a/b/c.txt". The pointers
    // refer to the caller's vector, which outlives this map.
    std::map<std::uint64_t, const FileEntry*> byRef;
    for (const auto& e : entries) byRef[e.FileReferenceNumber] = &e;
    std::map<std::string, FileEntry> out;
    for (const auto& e : entries) {
      std::string path = e.Name;
      for (std::uint64_t p = e.ParentReferenceNumber; p != 0;) {
        auto it = byRef.find(p);
        if (it == byRef.end()) {
          // A parent missing from the listing shows up as "?/" in the path, so a comparison of
          // names fails visibly.
          path = "?/" + path;
          break;
        }
        path = it->second->Name + "/" + path;
        p = it->second->ParentReferenceNumber;
      }
      out[path] = e;
    }
    return out;
  }

  ScratchDir tmp_{"qv-volume"};
  const fs::path root_ = tmp_.Path();
  std::vector<fs::path> mounts_;
};

// Covers the kinds of entry on a single filesystem: plain, hidden and executable files, folders,
// links to a folder and to nothing, and a file with two names.
TEST_F(VolumeSourceTest, ListsEveryEntryOnceWithItsAttributesAndTime) {
  file("docs/report.pdf", 1600000000);
  file("docs/deep/er/notes.txt");
  file(".profile");
  file("bin/tool", 1700000000, 0755);
  file("bin/script.sh", 1700000000, 0744);
  fs::create_directories(root_ / "empty");
  fs::create_symlink(root_ / "docs", root_ / "docs-link");  // never followed
  fs::create_symlink("missing", root_ / "dangling");
  fs::create_hard_link(root_ / "docs/report.pdf", root_ / "bin/a-report.pdf");
  // Comes after the last file created in docs, which would otherwise overwrite this time.
  setTime("docs", 1650000000, 123456789);

  auto entries = enumerate();
  auto paths = byPath(entries);
  std::vector<std::string> names;
  for (auto& [p, e] : paths) names.push_back(p);
  // The hard-linked file once, under the name sorting first by (parent, name).
  std::string linked = paths.count("bin/a-report.pdf") ? "bin/a-report.pdf" : "docs/report.pdf";
  std::vector<std::string> want = {".profile", "bin",       "bin/script.sh", "bin/tool",     "dangling",
                                   "docs",     "docs-link", "docs/deep",     "docs/deep/er", "docs/deep/er/notes.txt",
                                   "empty",    linked};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
  // The map would hide two entries with the same path; comparing the counts reveals them.
  EXPECT_EQ(entries.size(), want.size());

  std::set<std::uint64_t> refs;
  for (const auto& e : entries) refs.insert(e.FileReferenceNumber);
  EXPECT_EQ(refs.size(), entries.size());
  // 0 is the parent number for the root's children and may not belong to an entry.
  EXPECT_EQ(refs.count(0), 0u);

  EXPECT_EQ(paths["docs"].Attributes, kAttributeDirectory);
  EXPECT_EQ(paths["docs"].ParentReferenceNumber, 0u);
  // 123456789 ns are 1234567 ticks of 100 ns.
  EXPECT_EQ(paths["docs"].Timestamp, FileTimeFromUnix(1650000000) + 1234567);
  EXPECT_EQ(paths[linked].Timestamp, FileTimeFromUnix(1600000000));
  EXPECT_EQ(paths[".profile"].Attributes, kAttributeHidden);
  EXPECT_EQ(paths["bin/tool"].Attributes, kAttributeExecutable);
  EXPECT_EQ(paths["bin/script.sh"].Attributes, kAttributeExecutable);
  EXPECT_EQ(paths["docs/deep/er/notes.txt"].Attributes, 0u);
  // No folder attribute, although the target is one: the link itself is described.
  EXPECT_EQ(paths["docs-link"].Attributes, kAttributeReparsePoint);
  EXPECT_EQ(paths["dangling"].Attributes, kAttributeReparsePoint);
}

// The mount brings in an entry whose number is made from its mount place. The walk and the path
// lookup must agree on it, as well as on the plain inode numbers.
TEST_F(VolumeSourceTest, ReferencesAreStableAndMatchWhatAPathYields) {
  file("a/b/c.txt");
  file("a/d.txt");
  file("top.md");
  if (!mount("none", "mnt", "tmpfs", 0)) GTEST_SKIP() << "no permission to mount";
  file("mnt/inside.txt");

  auto first = enumerate();
  auto second = enumerate();
  // Worker threads finish in varying order, so the listings are compared sorted.
  auto sortByRef = [](std::vector<FileEntry> v) {
    std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.FileReferenceNumber < b.FileReferenceNumber; });
    return v;
  };
  EXPECT_EQ(sortByRef(first), sortByRef(second));

  // The change watcher derives the same entry from any path.
  auto source = OpenVolumeSource(root_);
  ASSERT_TRUE(source.has_value());
  for (const auto& [rel, entry] : byPath(first)) {
    auto fromPath = (*source)->EntryForPath(root_ / rel);
    ASSERT_TRUE(fromPath.has_value()) << rel << ": " << fromPath.error().Text();
    EXPECT_EQ(*fromPath, entry) << rel;
  }
  // The root has no entry of its own, a path outside it is refused, and a missing file is an
  // error.
  EXPECT_FALSE((*source)->EntryForPath(root_).has_value());
  EXPECT_FALSE((*source)->EntryForPath(root_.parent_path() / "elsewhere").has_value());
  EXPECT_FALSE((*source)->EntryForPath(root_ / "a" / "gone").has_value());
}

// The tmpfs folder is listed without its contents. The bind mount does not appear at all, since
// its files are already listed under data.
TEST_F(VolumeSourceTest, VirtualFilesystemsAndBindMountsAreNotEntered) {
  file("data/keep.txt");
  file("data/sub/more.txt");
  if (!mount("none", "scratch", "tmpfs", 0)) GTEST_SKIP() << "no permission to mount";
  file("scratch/hidden-from-index.txt");
  // The first mount succeeded, so permission is there and a failure here is a real one.
  ASSERT_TRUE(mount((root_ / "data").c_str(), "again", nullptr, MS_BIND));  // same filesystem again

  auto paths = byPath(enumerate());
  std::vector<std::string> names;
  for (auto& [p, e] : paths) names.push_back(p);
  EXPECT_EQ(names, (std::vector<std::string>{"data", "data/keep.txt", "data/sub", "data/sub/more.txt", "scratch"}));
  EXPECT_EQ(paths["scratch"].Attributes, kAttributeDirectory);
}

// The locked folder itself must still be listed, because its details can be read from its parent;
// just its contents are missing.
TEST_F(VolumeSourceTest, UnreadableFoldersAreSkippedAndCounted) {
  file("docs/open.txt");
  file("docs/locked/secret.txt");
  ::chmod((root_ / "docs" / "locked").c_str(), 0);
  // The check runs in a child that gives up root, which reads every folder.
  auto child = ForkedChild::Start([&] {
    // Each step has its own exit code, so the value Wait returns tells which one failed.
    std::vector<std::string> lines;
    log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
    // The group goes first, because after setuid the process may no longer change it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
    auto source = OpenVolumeSource(root_);
    if (!source) return 11;
    auto entries = (*source)->EnumerateFiles();
    if (!entries) return 12;
    auto paths = byPath(*entries);
    // The three are docs, docs/locked and docs/open.txt.
    if (paths.size() != 3 || !paths.count("docs/locked") || !paths.count("docs/open.txt")) return 13;
    if (lines.size() != 1 || lines[0].find("Skipped 1 unreadable directories") == std::string::npos) return 14;
    return 0;
  });
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->Wait(), 0);
}

// A missing root has an error of its own that callers can tell apart, both when opening and when
// the folder disappears later.
TEST_F(VolumeSourceTest, ARootThatCannotBeOpenedFails) {
  auto missing = OpenVolumeSource(root_ / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "open " + (root_ / "absent").string() + ": folder does not exist");
  EXPECT_TRUE(missing.error().Is(ErrVolumeRootMissing));

  file("plain.txt");
  auto notDir = OpenVolumeSource(root_ / "plain.txt");
  EXPECT_FALSE(notDir.has_value());

  auto source = OpenVolumeSource(root_);
  ASSERT_TRUE(source.has_value());
  // The source is already open here, so the error must come from the walk's own check of the root.
  fs::remove_all(root_);
  auto gone = (*source)->EnumerateFiles();
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().Is(ErrVolumeRootMissing)) << gone.error().Text();
}

}  // namespace
}  // namespace quorvane::platform
