#pragma once
// Test support for the live index: a volume root with a small tree, indexed and
// saved the way the launcher does it, a watcher over it, and a change source the
// test drives by hand.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "common/testing/scratch_dir.h"
#include "indexer/build_index.h"
#include "indexer/cache_database.h"
#include "indexer/usn_watcher.h"

namespace quorvane::indexer::testing {

namespace fs = std::filesystem;

inline void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// The reference a fresh walk of the disk below `root` gives `p`, found name by name.
inline std::uint64_t referenceOf(const fs::path& root, const fs::path& p) {
  auto source = platform::OpenVolumeSource(root);
  EXPECT_TRUE(source.has_value()) << source.error().Text();
  if (!source) return 0;
  auto entries = (*source)->EnumerateFiles();
  EXPECT_TRUE(entries.has_value()) << entries.error().Text();
  if (!entries) return 0;
  std::set<std::uint64_t> refs;
  std::map<std::pair<std::uint64_t, std::string>, std::uint64_t> byName;
  for (const FileEntry& e : *entries) {
    refs.insert(e.FileReferenceNumber);
    byName[{e.ParentReferenceNumber, e.Name}] = e.FileReferenceNumber;
  }
  // The root is no entry: its reference is the parent no entry has.
  std::uint64_t ref = 0;
  for (const FileEntry& e : *entries) {
    if (!refs.contains(e.ParentReferenceNumber)) ref = e.ParentReferenceNumber;
  }
  for (const fs::path& name : p.lexically_relative(root)) {
    auto it = byName.find({ref, PathToUtf8(name)});
    EXPECT_NE(it, byName.end()) << PathToUtf8(p);
    if (it == byName.end()) return 0;
    ref = it->second;
  }
  return ref;
}

// Reports what the test tells it to, for events the disk cannot be made to produce
// on demand.
class ScriptedSource final : public platform::ChangeWatcher {
 public:
  Status Start(platform::ChangeSink sink) override {
    sink_ = std::move(sink);
    return {};
  }
  Status Close() override { return {}; }
  std::string_view Mechanism() const override { return "scripted"; }
  void Emit(platform::ChangeEvent e) { sink_(std::move(e)); }

 private:
  platform::ChangeSink sink_;
};

// A volume root with a small tree, indexed and saved the way the launcher does it
// (cache database outside the root), and a watcher over it.
class LiveIndex {
 public:
  explicit LiveIndex(const std::string& name) : scratch_("qv-live-" + name), base_(scratch_.Path()) {
    fs::create_directories(base_ / "vol" / "docs" / "2024");
    fs::create_directories(base_ / "vol" / "other");
    root_ = fs::canonical(base_ / "vol");
    touch(root_ / "docs" / "2024" / "q1.txt");
    touch(root_ / "docs" / "2024" / "q2.txt");
    touch(root_ / "docs" / "notes.md");
    open();
    EXPECT_EQ(index_->GetFileCount(), 6);
  }
  ~LiveIndex() { close(); }

  // Opens the index from the cache database (or a walk when it is empty).
  void open() {
    index_ = std::make_unique<FileIndex>(PathStyle::HostFolder(PathToUtf8(root_)));
    auto cache = BinaryCache::Open(base_ / "cache", index_->Style());
    ASSERT_TRUE(cache.has_value()) << cache.error().Text();
    cache_ = std::move(*cache);
    index_->AttachCache(cache_);
    const fs::path root = root_;
    auto built = BuildIndex(*index_, cache_.get(), [root]() -> Expected<std::vector<FileEntry>> {
      auto source = platform::OpenVolumeSource(root);
      if (!source) return Fail(source.error());
      return (*source)->EnumerateFiles();
    });
    ASSERT_TRUE(built.has_value()) << built.error().Text();
  }
  void close() {
    if (watcher_) watcher_->Stop();
    watcher_.reset();
    if (index_) index_->Close();
    index_.reset();
    cache_.reset();
  }
  Status watch(platform::ChangeMechanism mechanism, USNWatcher::SourceOpener opener = nullptr,
               bool catchUpFirst = false, CatchUpSource catchUp = nullptr, USNWatcher::ResumeKeeper keep = nullptr) {
    watcher_ = std::make_unique<USNWatcher>(*index_, mechanism, std::move(opener));
    if (catchUp) watcher_->SetCatchUpSource(std::move(catchUp));
    if (keep) watcher_->SetResumeKeeper(std::move(keep));
    return watcher_->Start(catchUpFirst);
  }

  FileIndex& index() { return *index_; }
  const fs::path& root() const { return root_; }
  // Tests spell relative parts with "/"; the index keys paths by the host's separator.
  std::optional<std::uint64_t> ref(fs::path p) { return index_->GetFileRefByPath(PathToUtf8(p.make_preferred())); }
  bool has(const fs::path& p) { return ref(p).has_value(); }
  // Stopping the watcher ends its last database transaction.
  void stop() { watcher_->Stop(); }
  // The rows, read with a connection of their own once the cache has committed
  // what it has queued; call after stop().
  std::set<std::uint64_t> rows() {
    EXPECT_TRUE(cache_->Flush().has_value());
    std::set<std::uint64_t> refs;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(PathToUtf8(cache_->FilePath()).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT file_reference FROM files", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) refs.insert(static_cast<std::uint64_t>(sqlite3_column_int64(st, 0)));
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return refs;
  }
  std::set<std::uint64_t> liveRefs() {
    std::set<std::uint64_t> refs;
    for (const FileEntry& e : index_->LiveEntries()) refs.insert(e.FileReferenceNumber);
    return refs;
  }
  std::vector<std::string> searchPaths(std::string_view query) {
    std::vector<std::string> paths;
    for (const FileInfo& f : index_->SmartSearch(query)) paths.push_back(f.Path);
    return paths;
  }

 private:
  ScratchDir scratch_;
  fs::path base_;
  fs::path root_;
  std::unique_ptr<FileIndex> index_;
  std::shared_ptr<BinaryCache> cache_;
  std::unique_ptr<USNWatcher> watcher_;
};

}  // namespace quorvane::indexer::testing
