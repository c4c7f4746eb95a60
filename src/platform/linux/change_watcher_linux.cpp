/*
 * Reports changes below one folder to a sink, from a thread of its own. OpenChangeWatcher resolves
 * the root, sets up fanotify or inotify and returns a watcher whose kernel queue is already
 * filling; Start then launches the thread. The thread polls that queue and a stop eventfd, and
 * readEvents turns kernel records into paths for the deliver functions, which call the sink. The
 * thread ends when the sink returns false, and Close ends it too, joining it before any descriptor
 * is closed. The path tables have no lock: Open fills them before the thread exists, and from then
 * until the join that thread alone uses them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/log.h"
#include "platform/change_watcher.h"
#include "platform/fs.h"
#include "platform/linux/filesystem_kinds.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

// Adds a slash where none ends `dir`, so the root folder works too: "/" and "etc" give "/etc",
// "/a" and "b" give "/a/b".
std::string joinPath(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

// The shared part of both kernels' watchers: the root filter, the thread, the stop
// signal and the sink.
class WatcherBase : public ChangeWatcher {
 public:
  explicit WatcherBase(fs::path root) : root_(root.native()) {}
  ~WatcherBase() override { (void)WatcherBase::Close(); }

  Status Start(ChangeSink sink) override {
    if (thread_.joinable()) return Fail("change watcher already started");
    // The eventfd and the sink must be in place before the thread starts, because loop() copies
    // the descriptor once and reads sink_ without a lock.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) return std::unexpected(SystemError("eventfd", errno));
    sink_ = std::move(sink);
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error& e) {
      // std::thread reports a failed start by throwing; it becomes a Status here like the other
      // errors.
      return Fail(std::string("start change watcher: ") + e.what());
    }
    return {};
  }

  // Waits for the sink call in progress, so a sink that blocks must be released first, and the
  // sink itself must not call this: the thread would join itself. Repeated calls do nothing more,
  // which the destructors rely on, as the derived and the base class both call it.
  Status Close() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stopFd_, &one, sizeof one);
      thread_.join();
    }
    // Closed after the join, since the thread polls these descriptors; a number closed earlier
    // could be reused for something else while it is still being polled.
    if (stopFd_ >= 0) ::close(stopFd_);
    stopFd_ = -1;
    if (fd_ >= 0 && ::close(fd_) != 0) {
      fd_ = -1;
      return std::unexpected(SystemError("close change watcher", errno));
    }
    fd_ = -1;
    return {};
  }

 protected:
  // Reads what the kernel has queued (fd_ is readable); false ends the loop.
  virtual bool readEvents() = 0;

  // The character after the root must be a slash: with root "/a/b", "/a/b/c" matches and "/a/bc"
  // does not. Root "/" needs its own case because in "/etc" the character after it is 'e'. An
  // empty path never matches.
  bool underRoot(std::string_view path) const {
    if (root_ == "/") return path.starts_with('/');
    return path == root_ || (path.starts_with(root_) && path.size() > root_.size() && path[root_.size()] == '/');
  }

  void deliver(std::string path, std::uint32_t reason) {
    // Once the sink has refused an event, open_ stays false: later events are dropped here and
    // loop() ends.
    if (!open_ || !underRoot(path)) return;
    open_ = sink_(ChangeEvent{std::move(path), reason, {}, false, {}});
  }

  // A rename seen from both ends; either end may lie outside the root.
  void deliverRename(std::string from, std::string to) {
    // With one end outside, deliver's own filter drops that end, so a move into the root yields
    // just a new-name event and a move out just an old-name event. An unresolved, empty end counts
    // as outside.
    const bool fromInside = underRoot(from);
    if (!fromInside || !underRoot(to)) {
      deliver(std::move(from), kReasonRenameOldName);
      deliver(std::move(to), kReasonRenameNewName);
      return;
    }
    if (!open_) return;
    open_ = sink_(ChangeEvent{std::move(to), kReasonRenameOldName | kReasonRenameNewName, std::move(from), false, {}});
  }

  // The event names the root with no reason bits and the rescan flag set, so the receiver has to
  // read the tree anew instead of applying a single change.
  void deliverRescan(std::string_view why) {
    if (!open_) return;
    log::Printf("[WARN] {}: change events below {} were lost; rescanning", why, root_);
    open_ = sink_(ChangeEvent{root_, 0, {}, true, {}});
  }

  // Calls visit(path, isDir) for everything below dir, parents before children,
  // staying on local disk filesystems; enter(path) runs before a folder is listed.
  template <class Visit, class Enter>
  void walk(const std::string& dir, Visit&& visit, Enter&& enter) {
    // An explicit stack keeps very deep trees off the call stack. open_ is checked between
    // folders, so a refusing sink also cuts a long walk short.
    std::vector<std::string> stack{dir};
    while (!stack.empty() && open_) {
      const std::string cur = std::move(stack.back());
      stack.pop_back();
      enter(cur);
      DIR* d = ::opendir(cur.c_str());
      // A folder that has vanished or can't be read is skipped; the remaining folders on the stack
      // are still walked.
      if (d == nullptr) continue;
      struct stat here {};
      const bool haveHere = ::fstat(::dirfd(d), &here) == 0;
      while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = joinPath(cur, name);
        struct stat st {};
        // Links are not followed, so a link to a folder counts as a plain entry. Otherwise a link
        // could lead the walk out of the root or round in circles.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool isDir = S_ISDIR(st.st_mode);
        visit(path, isDir);
        if (!isDir) continue;
        // A different device number marks a mount point, and only there is the filesystem kind
        // looked up, which saves a system call for ordinary folders. A mount point that is not
        // entered has still been passed to visit.
        if (haveHere && st.st_dev != here.st_dev) {
          struct statfs sf {};
          if (::statfs(path.c_str(), &sf) != 0 || IsVirtualOrNetworkFilesystem(sf.f_type)) continue;
        }
        stack.push_back(std::move(path));
      }
      ::closedir(d);
    }
  }

  // Reports everything below dir as created.
  void reportContent(const std::string& dir) {
    walk(
        dir, [this](const std::string& path, bool) { deliver(path, kReasonFileCreate); }, [](const std::string&) {});
  }

  const std::string root_;
  int fd_ = -1;  // the kernel's notification object

 private:
  void loop() {
    // Filled once for the life of the thread, so fd_ must be set by Open and stopFd_ by Start
    // beforehand.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    while (open_) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log::Printf("Warning: change watcher stopped: {}", SystemError("poll", errno));
        return;
      }
      // The stop signal is tested before the event queue, so Close ends the loop even while events
      // keep arriving; whatever is still queued is dropped.
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) != 0 && !readEvents()) {
        log::Printf("Warning: change watcher below {} stopped: {}", root_, SystemError("read", errno));
        return;
      }
    }
  }

  ChangeSink sink_;
  bool open_ = true;  // the sink still takes events; only the watcher thread uses it
  int stopFd_ = -1;
  std::thread thread_;
};

// --- inotify ---------------------------------------------------------------

// How long the old end of a rename waits for its new end.
constexpr int kRenamePairWaitMs = 50;

// IN_ONLYDIR and IN_DONT_FOLLOW make adding a watch fail for a plain file or a link, even if the
// folder was swapped for one since it was seen. Overflow and ignored-watch events arrive without
// being asked for in the mask.
constexpr std::uint32_t kInotifyMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_DONT_FOLLOW | IN_ONLYDIR;

// An inotify watch covers a single folder without its subfolders, so each folder gets its own.
// Events carry just a watch number and an entry name; paths_ turns the number into a folder, and
// wds_ is the reverse table. Code that changes one must change the other, or events are reported
// under outdated paths.
class InotifyWatcher final : public WatcherBase {
 public:
  using WatcherBase::WatcherBase;
  // The thread calls this class's readEvents and uses its maps, so it has to be joined here,
  // before those members are destroyed; the base destructor would be too late.
  ~InotifyWatcher() override { (void)Close(); }

  // Fails only when inotify can't be set up or the root itself can't be watched; a subfolder
  // without a watch is tolerated.
  Status Open() {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return std::unexpected(SystemError("inotify_init1", errno));
    if (!watchTree(root_)) return Fail("watch " + root_ + ": no inotify watch could be added");
    return {};
  }

  std::string_view Mechanism() const override { return "inotify"; }

 protected:
  bool readEvents() override {
    // The kernel hands over whole events and refuses a buffer too small for the next one; 64 KiB
    // holds many events with names of the greatest length. The alignment is needed for the cast to
    // inotify_event below.
    alignas(inotify_event) char buf[64 * 1024];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;
    for (ssize_t pos = 0; pos < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + pos);
      // `len` counts the name with its NUL padding: a 16-byte header and a 16-byte name field move
      // pos by 32. The string_view below stops at the first NUL, so the padding does not end up in
      // the path. An event about the watched folder itself has no name.
      pos += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      handle(*ev, ev->len > 0 ? std::string_view(ev->name) : std::string_view());
    }
    // The kernel queues the two ends of a rename one right after the other; when the
    // new end does not follow within a moment, the entry left the root. (Taken apart,
    // a rename inside the root still ends right: removed, then read anew.)
    pollfd more{fd_, POLLIN, 0};
    // A positive result leaves the old end pending for the next read, where handle() looks for its
    // partner. The stop signal is not polled here, so Close may have to wait out these 50 ms.
    if (movedAway_ && ::poll(&more, 1, kRenamePairWaitMs) <= 0) settleMovedAway();
    return true;
  }

 private:
  void handle(const inotify_event& ev, std::string_view name) {
    // Tested first because an overflow event belongs to no watch and would be dropped by the
    // lookup below. Watches are renewed before the rescan is asked for, so a folder is watched by
    // the time the receiver reads it.
    if ((ev.mask & IN_Q_OVERFLOW) != 0) {
      // Folders made while events were lost have no watch yet.
      watchTree(root_);
      deliverRescan("inotify queue overflow");
      return;
    }
    // A pending old end is settled before anything but its own partner is handled, which keeps
    // events in order. It must also come before the lookup below, since settling can erase entries
    // from paths_ and invalidate an iterator.
    if (movedAway_ && !((ev.mask & IN_MOVED_TO) != 0 && ev.cookie == movedAway_->cookie)) settleMovedAway();
    auto dir = paths_.find(ev.wd);
    // Events queued before a watch was removed still arrive afterwards, with a number the table no
    // longer knows.
    if (dir == paths_.end()) return;
    if ((ev.mask & IN_IGNORED) != 0) {
      // The path may meanwhile belong to a new folder. If "/r/x" was watch 5 and was recreated as
      // watch 9, the late notice for 5 must leave the entry for 9 alone.
      if (auto it = wds_.find(dir->second); it != wds_.end() && it->second == ev.wd) wds_.erase(it);
      paths_.erase(dir);
      return;
    }
    // This is a copy, not a reference into paths_, because arrived() and renameTree() change that
    // table while the path is still in use.
    const std::string path = name.empty() ? dir->second : joinPath(dir->second, name);
    const bool isDir = (ev.mask & IN_ISDIR) != 0;
    if ((ev.mask & IN_CREATE) != 0) {
      // The folder is reported before arrived() reports its content, so the receiver learns of a
      // parent before its children.
      deliver(path, kReasonFileCreate);
      if (isDir) arrived(path);
    } else if ((ev.mask & IN_DELETE) != 0) {
      deliver(path, kReasonFileDelete);
    } else if ((ev.mask & IN_MOVED_FROM) != 0) {
      // Nothing is reported yet: only the next event, or its absence, tells whether this is a
      // rename inside the root or a move out of it.
      movedAway_ = MovedAway{ev.cookie, path, isDir};
    } else if ((ev.mask & IN_MOVED_TO) != 0) {
      if (movedAway_ && movedAway_->cookie == ev.cookie) {
        // A watch stays with its folder through a rename, so just the stored paths need changing.
        // This runs before the old path is moved out on the next line.
        if (isDir) renameTree(movedAway_->path, path);
        std::string from = std::move(movedAway_->path);
        movedAway_.reset();
        deliverRename(std::move(from), path);
      } else {
        deliver(path, kReasonRenameNewName);
        if (isDir) arrived(path);
      }
    } else if ((ev.mask & IN_MODIFY) != 0) {
      deliver(path, kReasonDataOverwrite);
    } else if ((ev.mask & IN_ATTRIB) != 0) {
      deliver(path, kReasonBasicInfoChange);
    }
  }

  // A folder that appeared: watch it first, then report what it already holds, so
  // that nothing made inside it in between is missed (some may come twice).
  void arrived(const std::string& dir) {
    // The walk's enter step adds this watch a second time, which does no harm: the kernel returns
    // the same number for a folder already watched.
    if (!addWatch(dir)) return;
    walk(
        dir, [this](const std::string& path, bool) { deliver(path, kReasonFileCreate); },
        [this](const std::string& folder) { addWatch(folder); });
  }

  bool addWatch(const std::string& dir) {
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), kInotifyMask);
    if (wd < 0) {
      // Running out of watches is logged once per watcher, as every further folder would fail in
      // the same way.
      if (errno == ENOSPC && !limitLogged_) {
        limitLogged_ = true;
        log::Printf(
            "Warning: out of inotify watches at {}; changes in folders without a watch are not seen "
            "(raise fs.inotify.max_user_watches)",
            dir);
      }
      return false;
    }
    // The kernel answers with the existing number if the folder is already watched, perhaps under
    // a name whose rename event was lost. If watch 7 was "/r/a" and is now "/r/b", the entry for
    // "/r/a" is dropped before both tables take the new path.
    if (auto old = paths_.find(wd); old != paths_.end() && old->second != dir) wds_.erase(old->second);
    paths_[wd] = dir;
    wds_[dir] = wd;
    return true;
  }

  // False means the top folder itself could not be watched. Each folder is watched before it is
  // listed, so a subfolder made during the listing either shows up in it or raises an event.
  bool watchTree(const std::string& top) {
    if (!addWatch(top)) return false;
    walk(
        top, [](const std::string&, bool) {}, [this](const std::string& folder) { addWatch(folder); });
    return true;
  }

  // Call only while movedAway_ is set. The watches have to go because they would follow the folder
  // to its new place and report changes there under the old path.
  void settleMovedAway() {
    MovedAway gone = std::move(*movedAway_);
    movedAway_.reset();
    deliver(gone.path, kReasonRenameOldName);
    if (gone.isDir) unwatchTree(gone.path);
  }

  // The folders at `from` and below are now at `to`.
  void renameTree(const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, int>> moved;
    for (auto it = wds_.lower_bound(from); it != wds_.end() && isWithin(it->first, from);) {
      // With `from` "/r/docs" and `to` "/r/papers", "/r/docs/x" becomes "/r/papers/x". New entries
      // are inserted after the loop, so that they do not mix with the range being walked.
      moved.emplace_back(to + it->first.substr(from.size()), it->second);
      it = wds_.erase(it);
    }
    for (auto& [path, wd] : moved) {
      paths_[wd] = path;
      wds_[path] = wd;
    }
  }

  void unwatchTree(const std::string& top) {
    for (auto it = wds_.lower_bound(top); it != wds_.end() && isWithin(it->first, top);) {
      ::inotify_rm_watch(fd_, it->second);
      // Forgetting the number at once makes handle() ignore events still queued for this watch,
      // including the kernel's notice that it is gone.
      paths_.erase(it->second);
      it = wds_.erase(it);
    }
  }

  static bool isWithin(std::string_view path, std::string_view top) {
    return path.starts_with(top) && (path.size() == top.size() || path[top.size()] == '/');
  }

  std::unordered_map<int, std::string> paths_;  // watch → folder path
  std::map<std::string, int> wds_;              // folder path → watch (ordered, for subtrees)
  struct MovedAway {
    std::uint32_t cookie = 0;
    std::string path;
    bool isDir = false;
  };
  std::optional<MovedAway> movedAway_;  // the old end of a rename, until its new end
  bool limitLogged_ = false;
};

// --- fanotify --------------------------------------------------------------

constexpr std::uint64_t kFanotifyMask = FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_MODIFY | FAN_ATTRIB | FAN_ONDIR;

// A filesystem id (two 32-bit halves) as one key.
using FsidKey = std::uint64_t;
// Both mark() and pathOf() copy the raw bytes of the id into the key, so the sizes must agree; the
// byte order does not matter as long as both do the same.
static_assert(sizeof(__kernel_fsid_t) == sizeof(FsidKey));

// Marks whole filesystems, so folders need no watches and renames no bookkeeping. In return,
// events from outside the root arrive as well and are filtered on delivery, and each record names
// its folder by a file handle that has to be resolved to a path.
class FanotifyWatcher final : public WatcherBase {
 public:
  using WatcherBase::WatcherBase;
  ~FanotifyWatcher() override {
    (void)Close();
    // Closed after Close has joined the thread, because pathOf resolves handles through these
    // descriptors.
    for (const auto& [fsid, fd] : mounts_) ::close(fd);
  }

  Status Open() {
    fd_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME,
                          O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (fd_ < 0) return std::unexpected(SystemError("fanotify_init", errno));
    // One filesystem that can't be marked fails the whole setup rather than leaving part of the
    // tree unseen.
    for (const std::string& top : localMountsBelowRoot()) {
      if (auto marked = mark(top); !marked) return marked;
    }
    return {};
  }

  std::string_view Mechanism() const override { return "fanotify"; }

 protected:
  bool readEvents() override {
    alignas(fanotify_event_metadata) char buf[64 * 1024];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;
    // Resolved paths are kept for one read only, since any folder may be renamed before the next.
    resolved_.clear();
    ssize_t len = n;
    for (auto* m = reinterpret_cast<const fanotify_event_metadata*>(buf); FAN_EVENT_OK(m, len);
         m = FAN_EVENT_NEXT(m, len)) {
      // With another version the record layout is not the one compiled in, so parsing can't go on
      // and the watcher stops.
      if (m->vers != FANOTIFY_METADATA_VERSION) return false;
      if (m->fd >= 0) ::close(m->fd);
      handle(*m);
    }
    return true;
  }

 private:
  // The root and every local disk filesystem mounted below it (bind mounts of a
  // part of a filesystem excepted: their content is watched where it lives).
  std::vector<std::string> localMountsBelowRoot() const {
    // The root comes first, so its own filesystem is covered even when the mount table can't be
    // read.
    std::vector<std::string> tops{root_};
    auto text = ReadFile("/proc/self/mountinfo");
    if (!text) return tops;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      std::string_view fields[5];
      size_t count = 0;
      while (count < 5 && !line.empty()) {
        const size_t sp = line.find(' ');
        fields[count++] = line.substr(0, sp);
        line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
      }
      // The fourth field is the part of the filesystem that is mounted and the fifth is the mount
      // point; anything but "/" in the fourth is a mount of just a part.
      if (count < 5 || fields[3] != "/") continue;
      std::string point;  // mountinfo escapes blanks and backslashes as \ooo
      for (size_t i = 0; i < fields[4].size(); ++i) {
        const std::string_view f = fields[4];
        // A blank arrives as \040, which gives 0*64 + 4*8 + 0 = 32.
        if (f[i] == '\\' && i + 3 < f.size()) {
          point += static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0'));
          i += 3;
        } else {
          point += f[i];
        }
      }
      if (point == root_ || !underRoot(point)) continue;
      struct statfs sf {};
      if (::statfs(point.c_str(), &sf) != 0 || IsVirtualOrNetworkFilesystem(sf.f_type)) continue;
      tops.push_back(point);
    }
    return tops;
  }

  Status mark(const std::string& top) {
    struct statfs sf {};
    if (::statfs(top.c_str(), &sf) != 0) return std::unexpected(SystemError("statfs " + top, errno));
    FsidKey key = 0;
    std::memcpy(&key, &sf.f_fsid, sizeof key);
    // A filesystem mounted at several places needs a single mark, as that mark covers the
    // filesystem as a whole.
    if (mounts_.contains(key)) return {};
    if (::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kFanotifyMask, AT_FDCWD, top.c_str()) != 0) {
      return std::unexpected(SystemError("fanotify_mark " + top, errno));
    }
    // open_by_handle_at needs an open descriptor on the same filesystem to interpret a handle, so
    // one is kept per mark.
    const int mountFd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mountFd < 0) return std::unexpected(SystemError("open " + top, errno));
    mounts_[key] = mountFd;
    return {};
  }

  // The path of a (directory handle, name) record; empty when it is gone.
  std::string pathOf(const fanotify_event_info_fid& info, bool named) {
    FsidKey key = 0;
    std::memcpy(&key, &info.fsid, sizeof key);
    auto mount = mounts_.find(key);
    if (mount == mounts_.end()) return {};
    auto* handle = reinterpret_cast<file_handle*>(const_cast<unsigned char*>(info.handle));
    // The handle is a fixed header followed by handle_bytes opaque bytes; the entry name starts
    // right after them, which is why this length also locates the name below.
    const std::string_view handleBytes(reinterpret_cast<const char*>(info.handle),
                                       sizeof(file_handle) + handle->handle_bytes);
    std::string dir;
    // Handles are distinct only within one filesystem, so its id is part of the key. Failed
    // lookups are stored too, as empty paths, and are not tried again during this read.
    const std::string cacheKey =
        std::string(reinterpret_cast<const char*>(&key), sizeof key) + std::string(handleBytes);
    if (auto hit = resolved_.find(cacheKey); hit != resolved_.end()) {
      dir = hit->second;
    } else {
      const int fd = ::open_by_handle_at(mount->second, handle, O_PATH | O_CLOEXEC);
      if (fd >= 0) {
        char link[PATH_MAX];
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(self.c_str(), link, sizeof link);
        ::close(fd);
        // readlink adds no NUL and cuts silently, so a result that fills the buffer may be
        // incomplete and is treated as unresolved.
        if (n > 0 && static_cast<size_t>(n) < sizeof link) dir.assign(link, static_cast<size_t>(n));
        if (dir.ends_with(" (deleted)")) dir.clear();
      }
      resolved_.emplace(cacheKey, dir);
    }
    if (dir.empty() || !named) return dir;
    const char* name = reinterpret_cast<const char*>(info.handle) + handleBytes.size();
    // The name "." stands for an event on the folder itself.
    if (std::strcmp(name, ".") == 0) return dir;
    return joinPath(dir, name);
  }

  void handle(const fanotify_event_metadata& m) {
    if ((m.mask & FAN_Q_OVERFLOW) != 0) {
      deliverRescan("fanotify queue overflow");
      return;
    }
    std::string path;
    std::string oldPath;
    std::string newPath;
    const char* end = reinterpret_cast<const char*>(&m) + m.event_len;
    for (const char* p = reinterpret_cast<const char*>(&m) + m.metadata_len;
         p + sizeof(fanotify_event_info_header) <= end;) {
      const auto* hdr = reinterpret_cast<const fanotify_event_info_header*>(p);
      // A zero length would keep the loop on the same record forever, and a length past the
      // event's end would read into the next event.
      if (hdr->len == 0 || p + hdr->len > end) break;
      const auto& info = *reinterpret_cast<const fanotify_event_info_fid*>(p);
      switch (hdr->info_type) {
        case FAN_EVENT_INFO_TYPE_DFID_NAME:
          path = pathOf(info, true);
          break;
        case FAN_EVENT_INFO_TYPE_DFID:
          path = pathOf(info, false);
          break;
        case FAN_EVENT_INFO_TYPE_OLD_DFID_NAME:
          oldPath = pathOf(info, true);
          break;
        case FAN_EVENT_INFO_TYPE_NEW_DFID_NAME:
          newPath = pathOf(info, true);
          break;
        default:
          break;
      }
      p += hdr->len;
    }
    const bool isDir = (m.mask & FAN_ONDIR) != 0;
    if ((m.mask & FAN_RENAME) != 0) {
      // An end that could not be resolved counts as outside, so a folder arriving from an unknown
      // place has its content reported as well.
      const bool fromInside = !oldPath.empty() && underRoot(oldPath);
      const bool toInside = !newPath.empty() && underRoot(newPath);
      deliverRename(oldPath, newPath);
      // A folder from outside the root brings content nobody reported.
      if (isDir && !fromInside && toInside) reportContent(newPath);
    }
    if (path.empty()) return;
    // Merged events do not say in which order they happened: a removal first, then
    // a fresh read of whatever the path holds now, is right for both orders.
    if ((m.mask & FAN_DELETE) != 0) deliver(path, kReasonFileDelete);
    // The remaining changes go out as one event: a file created and written before the read yields
    // the create and overwrite bits together.
    std::uint32_t reason = 0;
    if ((m.mask & FAN_CREATE) != 0) reason |= kReasonFileCreate;
    if ((m.mask & FAN_MODIFY) != 0) reason |= kReasonDataOverwrite;
    if ((m.mask & FAN_ATTRIB) != 0) reason |= kReasonBasicInfoChange;
    if (reason != 0) deliver(path, reason);
  }

  std::map<FsidKey, int> mounts_;                          // filesystem → a folder fd on it
  std::unordered_map<std::string, std::string> resolved_;  // handle → folder path, per read
};

}  // namespace

// The watcher comes back without a running thread: changes made from now on wait in the kernel's
// queue until Start is called. An explicit choice of fanotify fails when that is unusable, while
// the automatic choice falls back to inotify.
Expected<std::unique_ptr<ChangeWatcher>> OpenChangeWatcher(const fs::path& root, ChangeMechanism mechanism) {
  std::error_code ec;
  // The kernel's folder paths contain no links, so the root must be resolved the same way or the
  // root filter would reject events. Reported paths therefore start with the resolved root, not
  // with the path passed in.
  const fs::path resolved = fs::canonical(root, ec);
  if (ec) return Fail("watch " + root.string() + ": " + ec.message());
  if (!fs::is_directory(resolved, ec)) return Fail("watch " + root.string() + ": Not a directory");

  if (mechanism != ChangeMechanism::kInotify) {
    auto fan = std::make_unique<FanotifyWatcher>(resolved);
    Status opened = fan->Open();
    if (opened) return fan;
    if (mechanism == ChangeMechanism::kFanotify) return Fail("watch " + resolved.string(), opened.error());
    log::Printf("[INFO] fanotify not usable ({}); watching {} with inotify", opened.error(), resolved.string());
  }
  auto ino = std::make_unique<InotifyWatcher>(resolved);
  if (Status opened = ino->Open(); !opened) return Fail("watch " + resolved.string(), opened.error());
  return ino;
}

}  // namespace quorvane::platform
