#include "indexer/path_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "common/log.h"
#include "common/testing/scratch_dir.h"
#include "platform/child_process.h"
#include "platform/fs.h"
#include "platform/testing/faulty_env.h"

namespace quorvane::indexer {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) { return platform::ReadFile(p).value(); }

void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <class T>
void put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// A header followed by hand-made entries and path bytes.
std::string fileOf(std::uint32_t magic, std::uint32_t version, std::uint64_t count,
                   std::initializer_list<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>> entries = {},
                   std::string_view data = {}) {
  std::string out;
  put(out, magic);
  put(out, version);
  put(out, count);
  for (auto [ref, offset, length] : entries) {
    put(out, ref);
    put(out, offset);
    put(out, length);
  }
  out += data;
  return out;
}

class PathCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetSink([](std::string_view) {});
  }
  void TearDown() override { log::SetSink(nullptr); }
  ScratchDir tmp_{"qv-pathcache"};
  const fs::path dir_ = tmp_.Path();
  const fs::path file_ = dir_ / "path_cache.bin";
};

TEST_F(PathCacheTest, WritesHeaderOffsetTableAndPathBytesInFileOrder) {
  std::vector<std::uint64_t> refs = {3, 7};
  std::vector<std::string> paths = {"C:\\a\\x", "C:\\b"};
  ASSERT_TRUE(writePathCache(file_, refs, paths).has_value());
  std::string want = fileOf(0x50415448, 2, 2, {{3, 48, 6}, {7, 54, 4}}, "C:\\a\\xC:\\b");
  EXPECT_EQ(readAll(file_), want);
  EXPECT_EQ(want.size(), 58u);
  EXPECT_EQ(want.substr(0, 4), "HTAP");
  EXPECT_FALSE(fs::exists(dir_ / "path_cache.bin.tmp"));

  auto cache = PathCache::Load(file_);
  ASSERT_TRUE(cache.has_value()) << cache.error().Text();
  EXPECT_EQ((*cache)->Count(), 2u);
  EXPECT_EQ((*cache)->Lookup(3), "C:\\a\\x");
  EXPECT_EQ((*cache)->Lookup(7), "C:\\b");
  for (std::uint64_t absent : {0, 2, 4, 6, 8, 1000}) EXPECT_FALSE((*cache)->Lookup(absent).has_value()) << absent;
  ASSERT_TRUE((*cache)->Close().has_value());
  EXPECT_FALSE((*cache)->Lookup(3).has_value());
}

TEST_F(PathCacheTest, RejectsDamagedAndForeignFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"ten bytes", std::string(10, 'x'), "invalid cache file: truncated header"},
      {"empty", "", "invalid cache file: truncated header"},
      {"foreign", "SQLite format 3" + std::string(100, '\0'), "invalid magic number"},
      {"version 1", fileOf(0x50415448, 1, 0), "path cache version 1 is incompatible with expected 2"},
      {"table short", fileOf(0x50415448, 2, 1000) + std::string(8000, '\0'),
       "path cache corrupted: entry table truncated"},
      // 16 * count wraps around to a small number; the check must not.
      {"count overflows", fileOf(0x50415448, 2, 0x1000000000000001ull) + std::string(32, '\0'),
       "path cache corrupted: entry table truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(file_, c.bytes);
    auto cache = PathCache::Load(file_);
    ASSERT_FALSE(cache.has_value());
    EXPECT_EQ(cache.error().Text(), c.error);
  }
  fs::remove(file_);
  auto missing = PathCache::Load(file_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Text().starts_with("path cache not found: ")) << missing.error().Text();
}

TEST_F(PathCacheTest, EntriesPointingOutsideTheFileAreNotFound) {
  // Entries: good, length 0, offset past the end, offset + length past the end,
  // offset far past 4 GiB arithmetic.
  std::string bytes =
      fileOf(0x50415448, 2, 5, {{1, 96, 3}, {2, 96, 0}, {3, 500, 1}, {4, 97, 10}, {5, 0xFFFFFFFF, 0xFFFFFFFF}}, "abc");
  auto table = PathTable::Parse(bytes);
  ASSERT_TRUE(table.has_value()) << table.error().Text();
  EXPECT_EQ(table->Lookup(1), "abc");
  for (std::uint64_t ref : {2, 3, 4, 5}) EXPECT_FALSE(table->Lookup(ref).has_value()) << ref;
}

TEST_F(PathCacheTest, FailedWritesKeepTheEarlierFileAndLeaveNoTemporary) {
  std::vector<std::uint64_t> refs = {1};
  std::vector<std::string> paths = {"/old"};
  ASSERT_TRUE(writePathCache(file_, refs, paths).has_value());
  const std::string before = readAll(file_);
  std::vector<std::string> newPaths = {"/new"};

  auto mismatch = writePathCache(file_, refs, std::vector<std::string>{"/a", "/b"});
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().Text(), "files/paths length mismatch");

  // The temporary name is taken by a folder: creating it fails.
  fs::create_directory(dir_ / "path_cache.bin.tmp");
  auto create = writePathCache(file_, refs, newPaths);
  ASSERT_FALSE(create.has_value());
  EXPECT_TRUE(create.error().Text().starts_with("failed to create path cache: ")) << create.error().Text();
  EXPECT_EQ(readAll(file_), before);
  fs::remove(dir_ / "path_cache.bin.tmp");

  // The target is a folder with content: writing works, the rename fails.
  fs::path blocked = dir_ / "blocked";
  fs::create_directories(blocked / "inside");
  auto rename = writePathCache(blocked, refs, newPaths);
  ASSERT_FALSE(rename.has_value());
  EXPECT_TRUE(rename.error().Text().starts_with("failed to replace path cache: ")) << rename.error().Text();
  EXPECT_FALSE(fs::exists(dir_ / "blocked.tmp"));
  EXPECT_EQ(readAll(file_), before);
}

TEST_F(PathCacheTest, AFullDiskOrAFailedSyncKeepsTheEarlierFileAndTheNextWriteSucceeds) {
  using Fault = platform::FaultyEnv::Fault;
  const struct {
    Fault fault;
    const char* says;  // the start of the error, then its system text
    const char* system;
  } cases[] = {{Fault::kDiskFull, "failed to flush path cache buffer: ", "No space left on device"},
               {Fault::kSyncFails, "failed to flush path cache: ", "Input/output error"}};
  const std::vector<std::uint64_t> refs = {3, 5, 8};
  const std::vector<std::string> oldPaths = {"/old", "/old/a", "/old/b"}, newPaths = {"/new", "/new/a", "/new/b"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    platform::FaultyEnv env(dir_);
    ASSERT_TRUE(writePathCache(file_, refs, oldPaths, env));
    const std::string before = readAll(file_);
    env.Fail(c.fault);
    Status failed = writePathCache(file_, refs, newPaths, env);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().Text().starts_with(c.says)) << failed.error().Text();
    EXPECT_NE(failed.error().Text().find(c.system), std::string::npos) << failed.error().Text();
    EXPECT_EQ(readAll(file_), before);
    EXPECT_FALSE(fs::exists(dir_ / "path_cache.bin.tmp"));
    env.Fail(Fault::kNone);
    ASSERT_TRUE(writePathCache(file_, refs, newPaths, env));
    auto cache = PathCache::Load(file_);
    ASSERT_TRUE(cache) << cache.error().Text();
    EXPECT_EQ((*cache)->Lookup(refs.back()), newPaths.back());
  }
}

// Killing a process at an arbitrary moment needs a copy of it to kill: fork exists on
// POSIX systems only, so these crash-recovery runs are theirs.
#if defined(__linux__)
// A writer killed at any moment leaves the old file or the new one, never a mix:
// the next start either finds a complete file or none at all.
TEST_F(PathCacheTest, KilledWriterLeavesACompleteFile) {
  auto pathsFor = [](char tag, std::size_t n) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < n; ++i) paths.push_back("/" + std::string(1, tag) + "/entry-" + std::to_string(i));
    return paths;
  };
  const std::size_t n = 200000;
  std::vector<std::uint64_t> refs(n);
  for (std::size_t i = 0; i < n; ++i) refs[i] = 10 + 2 * i;
  const auto pathsA = pathsFor('a', n), pathsB = pathsFor('b', n);

  ASSERT_TRUE(writePathCache(dir_ / "sized.bin", refs, pathsA).has_value());
  const std::uintmax_t fileBytes = fs::file_size(dir_ / "sized.bin");
  fs::path temporary = file_;
  temporary += ".tmp";
  std::mt19937_64 rng(::testing::UnitTest::GetInstance()->random_seed());

  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    fs::remove(file_);
    fs::remove(temporary);
    // The child dies while its write number `killWrite` has put a number of bytes
    // drawn at random into the temporary file, or between writes when that moment
    // passed unseen: a moment inside a first write or a replacing one, or none, and
    // never one picked by the clock.
    const int killWrite = std::uniform_int_distribution<int>(0, 2)(rng);
    const std::uintmax_t killBytes = std::uniform_int_distribution<std::uintmax_t>(0, fileBytes)(rng);
    auto child = platform::ForkedChild::Start([&] {
      std::atomic<int> written{0};
      std::jthread killer([&](std::stop_token stop) {
        std::error_code ec;
        while (!stop.stop_requested()) {
          const int done = written.load();
          const std::uintmax_t size = fs::file_size(temporary, ec);
          if (done > killWrite || (done == killWrite && !ec && size >= killBytes)) std::raise(SIGKILL);
          std::this_thread::yield();
        }
      });
      for (int i = 0;; ++i) {
        if (!writePathCache(file_, refs, i % 2 == 0 ? pathsA : pathsB)) return 1;
        written.store(i + 1);
      }
    });
    ASSERT_TRUE(child.has_value()) << child.error().Text();
    EXPECT_EQ(child->Wait(), -1);

    auto cache = PathCache::Load(file_);
    if (!cache) {
      EXPECT_TRUE(cache.error().Text().starts_with("path cache not found")) << cache.error().Text();
      continue;
    }
    ASSERT_EQ((*cache)->Count(), n);
    auto first = (*cache)->Lookup(refs[0]);
    ASSERT_TRUE(first.has_value());
    const auto& want = (*first == pathsA[0]) ? pathsA : pathsB;
    for (std::size_t i = 0; i < n; ++i) {
      auto got = (*cache)->Lookup(refs[i]);
      ASSERT_TRUE(got.has_value() && *got == want[i]) << i;
    }
  }
}
#endif

}  // namespace
}  // namespace quorvane::indexer
