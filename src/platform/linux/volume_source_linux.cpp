/*
 * Lists what lies below a root folder as flat entries that name their parent by a 64-bit reference
 * number, 0 standing for the root. A walk starts with the root on a shared stack; worker threads
 * pop a folder, read it and push its subfolders until the stack is empty and no worker is busy.
 * Each worker gathers its own results, which are merged after the threads have joined. Looking up
 * a single path must yield the same numbers as the walk, so both derive them from the inode and
 * the place where its filesystem is mounted below the root.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <iterator>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "common/log.h"
#include "common/thread_annotations.h"
#include "platform/fs.h"
#include "platform/linux/filesystem_kinds.h"
#include "platform/volume_source.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

// Spreads nearby inputs, such as consecutive inode numbers, over the whole 64-bit range. Each step
// can be undone, so two different inputs never give the same output.
std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Key of the filesystem that begins at `relative` (a path relative to the root).
std::uint64_t filesystemKey(std::string_view relative) {
  if (relative.empty()) return 0;
  // FNV-1a over the bytes of the mount place. The device number stays out of it, so references
  // survive a filesystem being mounted under another device number.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : relative) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // Key 0 means the root's own filesystem, so a hash that comes out as 0 moves to 1.
  return h == 0 ? 1 : h;
}

std::uint64_t referenceOf(std::uint64_t key, std::uint64_t inode) {
  // On the root's own filesystem the inode number already tells files apart and serves as it is.
  if (key == 0) return inode;
  // Two filesystems can both have an inode 12; mixing in the key gives them different references.
  std::uint64_t r = splitmix64(key ^ splitmix64(inode));
  // Reference 0 stands for the root folder, so no entry below it may get that number.
  return r == 0 ? 1 : r;
}

// Device numbers are compared to notice where another filesystem begins; they do not go into a
// reference.
struct Device {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  bool operator==(const Device&) const = default;
};

Device deviceOf(const struct statx& st) { return {st.stx_dev_major, st.stx_dev_minor}; }

// Execute bits count for regular files alone, since on a folder they mean permission to enter. One
// bit of the three is enough: mode 0744 is executable.
std::uint32_t attributesOf(std::string_view name, const struct statx& st) {
  std::uint32_t a = 0;
  if (S_ISDIR(st.stx_mode)) a |= kAttributeDirectory;
  if (S_ISLNK(st.stx_mode)) a |= kAttributeReparsePoint;
  if (S_ISREG(st.stx_mode) && (st.stx_mode & 0111) != 0) a |= kAttributeExecutable;
  if (!name.empty() && name.front() == '.') a |= kAttributeHidden;
  return a;
}

// One tick is 100 ns, so 123456789 ns add 1234567 ticks and the remainder is dropped.
std::int64_t timestampOf(const struct statx& st) {
  return FileTimeFromUnix(st.stx_mtime.tv_sec) + st.stx_mtime.tv_nsec / 100;
}

constexpr unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_MTIME | STATX_NLINK;
// A symbolic link is described as itself and not as its target, looking at a folder triggers no
// automount, and cached attributes are accepted instead of asking a server.
constexpr int kStatxFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;

std::string joinPath(const std::string& dir, std::string_view name) {
  std::string p;
  p.reserve(dir.size() + 1 + name.size());
  p += dir;
  // The root folder "/" already ends in a slash: "/" and "home" give "/home", not "//home".
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

// /proc/self/mountinfo escapes blanks and backslashes as \ooo.
std::string unescapeMountField(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto octal = [&](std::size_t k) { return s[k] >= '0' && s[k] <= '7'; };
    // Needs three octal digits after the backslash: \040 is 0*64 + 4*8 + 0 = 32, a blank. Anything
    // else is copied unchanged.
    if (s[i] == '\\' && i + 3 < s.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Bind mounts (mounts showing part of a filesystem), by parent folder and name.
using BindMounts = std::unordered_map<std::string, std::unordered_set<std::string>>;

// Keys are parent folders spelled as in mountinfo, which walkOne looks up by the folder path it is
// reading. If the table cannot be read, the walk goes on as if there were no bind mounts.
BindMounts readBindMounts() {
  BindMounts binds;
  auto text = ReadFile("/proc/self/mountinfo");
  if (!text) return binds;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // id parent major:minor root mount-point ...
    std::string_view fields[5];
    std::size_t n = 0;
    while (n < 5 && !line.empty()) {
      std::size_t sp = line.find(' ');
      fields[n++] = line.substr(0, sp);
      line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    }
    // The fourth field is the part of the filesystem that the mount shows; "/" means all of it, so
    // that line is no bind mount in this sense.
    if (n < 5 || fields[3] == "/") continue;
    fs::path point = unescapeMountField(fields[4]);
    if (point.has_filename()) binds[point.parent_path().native()].insert(point.filename().native());
  }
  return binds;
}

// Holds nothing but the root path; what a walk shares between threads lives in a Walk of its own.
class LinuxVolumeSource final : public VolumeSource {
 public:
  explicit LinuxVolumeSource(fs::path root) : root_(std::move(root)) {}

  Expected<std::vector<FileEntry>> EnumerateFiles() override;
  Expected<FileEntry> EntryForPath(const fs::path& path) override;
  const fs::path& Root() const override { return root_; }
  Expected<Listing> ListAgainst(const ListingHint& known) override;

 private:
  // A folder waiting to be read. It carries its reference, filesystem key and device, so its
  // children can be numbered without another look at the parent.
  struct Dir {
    std::string path;
    std::uint64_t reference = 0;
    std::uint64_t key = 0;
    Device device;
  };

  struct Walk;
  // Results of one worker, filled without a lock because no other thread touches them before the
  // join.
  struct Found {
    std::vector<FileEntry> out;
    std::vector<FileEntry> linked;  // files with more than one name
    std::vector<std::uint64_t> kept;
  };
  Expected<Listing> walk(const ListingHint* known);
  void walkOne(Walk& w, const Dir& dir, Found& found, std::vector<Dir>& subdirs);
  std::string relative(std::string_view path) const;
  Expected<std::uint64_t> keyFor(const fs::path& path, const struct statx& st);

  fs::path root_;
};

// State shared by the workers of one walk. The stack and the busy count change under the same
// lock, because the walk is over when one is empty and the other is 0.
struct LinuxVolumeSource::Walk {
  Mutex mu;
  std::condition_variable_any cv;
  std::vector<Dir> stack QV_GUARDED_BY(mu);
  std::size_t busy QV_GUARDED_BY(mu) = 0;  // workers holding a popped folder
  std::atomic<std::size_t> skipped{0};
  BindMounts binds;
  const ListingHint* known = nullptr;  // a full scan without it
};

// Cuts off the root by length without comparing it, so the path must lie below the root. With root
// "/r", "/r/mnt" becomes "mnt"; the root itself becomes an empty string.
std::string LinuxVolumeSource::relative(std::string_view path) const {
  std::string_view root = root_.native();
  if (path.size() <= root.size()) return {};
  path.remove_prefix(root.size());
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(path);
}

void LinuxVolumeSource::walkOne(Walk& w, const Dir& dir, Found& found, std::vector<Dir>& subdirs) {
  // If the folder was replaced by a symbolic link since it was listed, O_NOFOLLOW makes the open
  // fail and the folder counts as skipped.
  int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    w.skipped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const std::unordered_set<std::string>* binds = nullptr;
  if (auto it = w.binds.find(dir.path); it != w.binds.end()) binds = &it->second;
  // The kernel writes dirent64 records here, which start with 8-byte fields, hence the alignment.
  alignas(8) char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n <= 0) {
      // A read error ends this folder, but the entries read before it stay in the listing.
      if (n < 0) w.skipped.fetch_add(1, std::memory_order_relaxed);
      break;
    }
    for (ssize_t pos = 0; pos < n;) {
      auto* d = reinterpret_cast<const struct dirent64*>(buf + pos);
      // Records differ in length. Stepping on before the checks below lets each "continue" move to
      // the next record.
      pos += d->d_reclen;
      std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      // Folders are always read: their device says whether a mount begins there,
      // and they are few. A bind-mounted file shows the inode of what it covers.
      if (w.known != nullptr && d->d_type != DT_DIR && d->d_type != DT_UNKNOWN &&
          (binds == nullptr || !binds->contains(std::string(name)))) {
        // The directory record alone gives the reference, which saves a statx for each file the
        // caller already knows. Time and attributes of a kept file are therefore not looked at.
        const std::uint64_t reference = referenceOf(dir.key, d->d_ino);
        if (w.known->Holds(reference, dir.reference, name, d->d_type == DT_LNK)) {
          found.kept.push_back(reference);
          continue;
        }
      }
      struct statx st {};
      if (::statx(fd, d->d_name, kStatxFlags, kStatxMask, &st) != 0) continue;  // gone meanwhile
      Device dev = deviceOf(st);
      bool newFilesystem = !(dev == dir.device);
      bool bind = binds != nullptr && binds->contains(std::string(name));
      // A bind mount of this same filesystem repeats inodes listed where they live.
      if (bind && !newFilesystem) continue;
      bool isDir = S_ISDIR(st.stx_mode);
      std::string path;
      std::uint64_t key = dir.key;
      if (newFilesystem || isDir) path = joinPath(dir.path, name);
      // The entry is a mount point, so its own number and those below it use a key made from its
      // path.
      if (newFilesystem) key = filesystemKey(relative(path));

      FileEntry e;
      e.Name = name;
      e.FileReferenceNumber = referenceOf(key, st.stx_ino);
      e.ParentReferenceNumber = dir.reference;
      e.Attributes = attributesOf(name, st);
      e.Timestamp = timestampOf(st);
      if (isDir) {
        // A folder that is not entered is still listed itself. A failing statfs counts as a reason
        // to stay out.
        bool enter = !bind;
        if (enter && newFilesystem) {
          struct statfs sf {};
          enter = ::statfs(path.c_str(), &sf) == 0 && !IsVirtualOrNetworkFilesystem(sf.f_type);
        }
        if (enter) subdirs.push_back(Dir{std::move(path), e.FileReferenceNumber, key, dev});
        found.out.push_back(std::move(e));
      } else if (st.stx_nlink > 1) {
        // Set aside, because other workers may find the same file under its other names. Folders
        // are handled before this, as their link count says nothing about extra names.
        found.linked.push_back(std::move(e));
      } else {
        found.out.push_back(std::move(e));
      }
    }
  }
  ::close(fd);
}

Expected<std::vector<FileEntry>> LinuxVolumeSource::EnumerateFiles() {
  auto listed = walk(nullptr);
  if (!listed) return std::unexpected(listed.error());
  return std::move(listed->Entries);
}

Expected<Listing> LinuxVolumeSource::ListAgainst(const ListingHint& known) { return walk(&known); }

Expected<Listing> LinuxVolumeSource::walk(const ListingHint* known) {
  struct statx rootStat {};
  if (::statx(AT_FDCWD, root_.c_str(), AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO, &rootStat) != 0) {
    if (errno == ENOENT) return Fail("open " + root_.string(), ErrVolumeRootMissing);
    return std::unexpected(SystemError("open " + root_.string(), errno));
  }
  // Without this check an unreadable root would merely count as a skipped folder and give an empty
  // listing instead of an error.
  int probe = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (probe < 0) return std::unexpected(SystemError("open " + root_.string(), errno));
  ::close(probe);

  Walk w;
  w.binds = readBindMounts();
  w.known = known;
  {
    MutexLock lock(w.mu);
    // Reference 0 and key 0 make the root's children point to 0 and use plain inode numbers. The
    // kind of the root's own filesystem is not checked.
    w.stack.push_back(Dir{root_.native(), 0, 0, deviceOf(rootStat)});
  }

  unsigned workers = ProcessorCount();
  std::vector<Found> found(workers);
  {
    // Leaving this block joins the threads, so the results below can be read without a lock.
    std::vector<std::jthread> threads;
    for (unsigned i = 0; i < workers; ++i) {
      threads.emplace_back([&, i] {
        std::vector<Dir> subdirs;
        MutexLock lock(w.mu);
        for (;;) {
          // An empty stack is not the end while a worker is busy, since it may still bring
          // subfolders.
          w.cv.wait(lock, [&]() QV_REQUIRES(w.mu) { return !w.stack.empty() || w.busy == 0; });
          if (w.stack.empty()) break;  // nothing queued and nobody can queue more
          Dir dir = std::move(w.stack.back());
          w.stack.pop_back();
          ++w.busy;
          lock.unlock();
          walkOne(w, dir, found[i], subdirs);
          lock.lock();
          // Leaving the busy state and pushing the subfolders happen under one lock. Otherwise
          // another worker could see an empty stack with nobody busy and quit too early.
          --w.busy;
          for (auto& d : subdirs) w.stack.push_back(std::move(d));
          subdirs.clear();
          // The last worker to finish must wake the others even with nothing queued, or they would
          // sleep forever and the join would hang.
          if (!w.stack.empty() || w.busy == 0) w.cv.notify_all();
        }
      });
    }
  }

  Listing listing;
  std::vector<FileEntry>& entries = listing.Entries;
  std::size_t total = 0;
  std::size_t kept = 0;
  for (const Found& f : found) {
    total += f.out.size();
    kept += f.kept.size();
  }
  entries.reserve(total);
  listing.Kept.reserve(kept);
  // Each worker's part is freed once merged: a catch-up keeps nearly every file of
  // a large disk, and both copies of that at once showed in its peak.
  for (Found& f : found) {
    std::move(f.out.begin(), f.out.end(), std::back_inserter(entries));
    listing.Kept.insert(listing.Kept.end(), f.kept.begin(), f.kept.end());
    std::vector<FileEntry>().swap(f.out);
    std::vector<std::uint64_t>().swap(f.kept);
  }

  // One entry per hard-linked file, chosen the same way on every run.
  std::vector<FileEntry> all;
  for (Found& f : found) std::move(f.linked.begin(), f.linked.end(), std::back_inserter(all));
  std::sort(all.begin(), all.end(), [](const FileEntry& a, const FileEntry& b) {
    return std::tie(a.FileReferenceNumber, a.ParentReferenceNumber, a.Name) <
           std::tie(b.FileReferenceNumber, b.ParentReferenceNumber, b.Name);
  });
  for (std::size_t i = 0; i < all.size(); ++i) {
    // After sorting, the names of one file are neighbours and the first one wins: of parent 7 "b"
    // and parent 7 "a", "a" is listed.
    if (i == 0 || all[i].FileReferenceNumber != all[i - 1].FileReferenceNumber) entries.push_back(std::move(all[i]));
  }

  if (std::size_t skipped = w.skipped.load(); skipped > 0) {
    log::Printf("[WARN] Skipped {} unreadable directories below {}", skipped, root_.string());
  }
  return listing;
}

// The key of the filesystem `path` (with status `st`) lies on.
Expected<std::uint64_t> LinuxVolumeSource::keyFor(const fs::path& path, const struct statx& st) {
  // Climbs until the parent lies on another device; the filesystem begins at that step. For
  // mnt/a.txt on a filesystem mounted at mnt, the key is that of "mnt", as in walkOne. The path
  // must be the root or below it, or the loop would not end.
  fs::path cur = path;
  Device dev = deviceOf(st);
  while (cur != root_) {
    fs::path parent = cur.parent_path();
    struct statx ps {};
    if (::statx(AT_FDCWD, parent.c_str(), AT_NO_AUTOMOUNT, STATX_INO, &ps) != 0) {
      return std::unexpected(SystemError("stat " + parent.string(), errno));
    }
    if (!(deviceOf(ps) == dev)) return filesystemKey(relative(cur.native()));
    cur = parent;
  }
  return 0;
}

Expected<FileEntry> LinuxVolumeSource::EntryForPath(const fs::path& path) {
  // Purely textual, so a symbolic link at the end is kept: "/r/a/../b/" becomes "/r/b/", and the
  // next line drops the trailing slash.
  fs::path p = path.lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  fs::path rel = p.lexically_relative(root_);
  // Refuses the root itself and anything outside it, which keyFor relies on. The emptiness test
  // must come before the first component is read.
  if (!p.is_absolute() || rel.empty() || rel == "." || *rel.begin() == "..") {
    return Fail("path is not below the volume root: " + path.string());
  }
  struct statx st {};
  if (::statx(AT_FDCWD, p.c_str(), kStatxFlags, kStatxMask, &st) != 0) {
    return std::unexpected(SystemError("stat " + p.string(), errno));
  }
  auto key = keyFor(p, st);
  if (!key) return std::unexpected(key.error());

  FileEntry e;
  e.Name = p.filename().native();
  e.FileReferenceNumber = referenceOf(*key, st.stx_ino);
  e.Attributes = attributesOf(e.Name, st);
  e.Timestamp = timestampOf(st);
  fs::path parent = p.parent_path();
  if (parent != root_) {
    struct statx ps {};
    if (::statx(AT_FDCWD, parent.c_str(), AT_NO_AUTOMOUNT, STATX_INO, &ps) != 0) {
      return std::unexpected(SystemError("stat " + parent.string(), errno));
    }
    // The parent needs a key of its own: if the path is a mount point, its parent lies on a
    // different filesystem.
    auto parentKey = keyFor(parent, ps);
    if (!parentKey) return std::unexpected(parentKey.error());
    e.ParentReferenceNumber = referenceOf(*parentKey, ps.stx_ino);
  }
  return e;
}

}  // namespace

Expected<std::unique_ptr<VolumeSource>> OpenVolumeSource(const fs::path& root) {
  std::error_code ec;
  // Resolving links gives the root the spelling that mountinfo uses, so the bind mount lookup
  // matches.
  fs::path resolved = fs::canonical(root, ec);
  if (ec == std::errc::no_such_file_or_directory) return Fail("open " + root.string(), ErrVolumeRootMissing);
  if (ec) return Fail("open " + root.string() + ": " + ec.message());
  if (!fs::is_directory(resolved, ec)) return Fail("open " + root.string() + ": Not a directory");
  return std::make_unique<LinuxVolumeSource>(std::move(resolved));
}

Expected<std::unique_ptr<VolumeDevice>> OpenVolumeDevice(std::string_view driveLetter) {
  // There is no change journal here, so the call fails for any drive letter.
  return Fail("change-journal volume " + std::string(driveLetter) + ": not available on this system");
}

}  // namespace quorvane::platform
