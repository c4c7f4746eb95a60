#include "indexer/path_cache.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <limits>

#include "common/log.h"

namespace quorvane::indexer {
namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kWriteBufferSize = 16777216;

template <class T>
T readLE(const char* p) {
  // The bytes are copied rather than read through a cast pointer, so `p` needs no particular
  // alignment.
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

template <class T>
void appendLE(std::string& out, T v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.append(b, sizeof v);
}

// Collects small writes and hands them to the file 16 MiB at a time.
class BufferedWriter {
 public:
  explicit BufferedWriter(platform::FileWriter& file) : file_(file) { buf_.reserve(kWriteBufferSize); }

  // `size` must match what `fill` appends, because it alone decides whether the pending bytes are
  // flushed first. The last bytes stay in the buffer until Flush is called.
  template <class Fn>
  Status Append(std::size_t size, Fn&& fill) {
    if (buf_.size() + size > kWriteBufferSize) {
      if (auto st = Flush(); !st) return st;
    }
    fill(buf_);
    return {};
  }

  Status Flush() {
    Status st = file_.Write(buf_);
    // Pending bytes are dropped even when the write failed, so an error has to end the whole
    // write.
    buf_.clear();
    return st;
  }

 private:
  platform::FileWriter& file_;
  std::string buf_;
};

}  // namespace

Expected<PathTable> PathTable::Parse(std::string_view bytes) {
  // The reads at offsets 0, 4 and 8 below need these 16 bytes, so the size is tested first.
  if (bytes.size() < kHeaderSize) return Fail("invalid cache file: truncated header");
  if (readLE<std::uint32_t>(bytes.data()) != kPathCacheMagic) return Fail("invalid magic number");
  if (auto version = readLE<std::uint32_t>(bytes.data() + 4); version != kPathCacheVersion) {
    return Fail(fmt::format("path cache version {} is incompatible with expected {}", version, kPathCacheVersion));
  }
  std::uint64_t count = readLE<std::uint64_t>(bytes.data() + 8);
  // Compared by division: 16 * count can overflow.
  if (count > (bytes.size() - kHeaderSize) / kEntrySize) return Fail("path cache corrupted: entry table truncated");
  PathTable t;
  // Only a view is stored: the bytes must outlive the table and its copies.
  t.bytes_ = bytes;
  t.count_ = count;
  return t;
}

std::uint64_t PathTable::referenceAt(std::uint64_t index) const {
  return readLE<std::uint64_t>(bytes_.data() + kHeaderSize + index * kEntrySize);
}

std::optional<std::string_view> PathTable::pathAt(std::uint64_t index) const {
  const char* entry = bytes_.data() + kHeaderSize + index * kEntrySize;
  // Both fields are widened to 64 bits so that their sum cannot wrap: 0xFFFFFFFF + 0xFFFFFFFF
  // gives 0x1FFFFFFFE, not 0xFFFFFFFE.
  std::uint64_t offset = readLE<std::uint32_t>(entry + 8);
  std::uint64_t length = readLE<std::uint32_t>(entry + 12);
  if (length == 0 || offset >= bytes_.size() || offset + length > bytes_.size()) return std::nullopt;
  return bytes_.substr(offset, length);
}

std::optional<std::string_view> PathTable::Lookup(std::uint64_t reference) const {
  // A cursor equal to count_ skips the shortcut, so this form goes straight to the search.
  std::uint64_t cursor = count_;
  return Lookup(reference, cursor);
}

std::optional<std::string_view> PathTable::Lookup(std::uint64_t reference, std::uint64_t& cursor) const {
  if (count_ == 0 || bytes_.empty()) return std::nullopt;
  if (cursor < count_ && referenceAt(cursor) == reference) return pathAt(cursor++);
  // First entry whose reference is not below the one sought.
  std::uint64_t lo = 0, hi = count_;
  // With references 3 and 7, seeking 7 starts at [0, 2): mid 1 is not below 7, so hi becomes 1;
  // mid 0 is below, so lo becomes 1 and the loop ends on entry 1.
  while (lo < hi) {
    std::uint64_t mid = lo + (hi - lo) / 2;
    if (referenceAt(mid) < reference) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // An absent reference leaves the cursor untouched, so the next listed one can still match there.
  if (lo == count_ || referenceAt(lo) != reference) return std::nullopt;
  cursor = lo + 1;
  return pathAt(lo);
}

Expected<std::unique_ptr<PathCache>> PathCache::Load(const std::filesystem::path& file) {
  auto start = std::chrono::steady_clock::now();
  auto mapped = platform::MappedFile::Open(file);
  if (!mapped) {
    switch (mapped.error().step) {
      case platform::MappedFile::Step::kStatus:
        return Fail("path cache not found", mapped.error().error);
      case platform::MappedFile::Step::kOpen:
        return Fail("failed to open path cache", mapped.error().error);
      case platform::MappedFile::Step::kMap:
        return Fail("failed to map view", mapped.error().error);
    }
  }
  auto table = PathTable::Parse(mapped->Data());
  if (!table) return Fail(table.error());  // the mapping is released with `mapped`
  std::unique_ptr<PathCache> cache(new PathCache());
  // The table views the mapping, so both live in one object, and moving the mapping must leave its
  // address unchanged.
  cache->file_ = std::move(*mapped);
  cache->table_ = *table;
  log::Printf("Loaded {} paths from cache in {} (memory-mapped)", cache->Count(),
              log::Duration(std::chrono::steady_clock::now() - start));
  return cache;
}

Status PathCache::Close() {
  // Reset before unmapping, so that no lookup reaches the released bytes through the old view.
  table_ = PathTable();
  return file_.Close();
}

Status writePathCache(const std::filesystem::path& file, std::span<const std::uint64_t> references,
                      std::span<const std::string> paths, platform::Env& env) {
  if (references.size() != paths.size()) return Fail("files/paths length mismatch");
  const std::uint64_t count = references.size();
  std::uint64_t size = kHeaderSize + kEntrySize * count;
  for (const auto& p : paths) size += p.size();
  if (size > std::numeric_limits<std::uint32_t>::max()) return Fail("path cache would reach 4 GiB");

  std::filesystem::path tmp = file;
  tmp += ".tmp";
  auto created = env.NewFileWriter(tmp, 0600);
  if (!created) return Fail("failed to create path cache", created.error());
  platform::FileWriter& out = **created;

  auto write = [&]() -> Status {
    BufferedWriter w(out);
    auto st = w.Append(kHeaderSize, [&](std::string& b) {
      appendLE<std::uint32_t>(b, kPathCacheMagic);
      appendLE<std::uint32_t>(b, kPathCacheVersion);
      appendLE<std::uint64_t>(b, count);
    });
    if (!st) return Fail("failed to write header", st.error());
    std::uint64_t offset = kHeaderSize + kEntrySize * count;
    for (std::size_t i = 0; i < count; ++i) {
      st = w.Append(kEntrySize, [&](std::string& b) {
        appendLE<std::uint64_t>(b, references[i]);
        appendLE<std::uint32_t>(b, static_cast<std::uint32_t>(offset));
        appendLE<std::uint32_t>(b, static_cast<std::uint32_t>(paths[i].size()));
      });
      if (!st) return Fail("failed to write entry", st.error());
      offset += paths[i].size();
    }
    for (const auto& p : paths) {
      // A path longer than the buffer goes through it in one piece all the same.
      st = w.Append(p.size(), [&](std::string& b) { b += p; });
      if (!st) return Fail("failed to write path", st.error());
    }
    if (st = w.Flush(); !st) return Fail("failed to flush path cache buffer", st.error());
    if (st = out.Sync(); !st) return Fail("failed to flush path cache", st.error());
    if (st = out.Close(); !st) return Fail("failed to close path cache temp file", st.error());
    if (st = env.RenameFile(tmp, file); !st) return Fail("failed to replace path cache", st.error());
    return {};
  };
  Status st = write();
  if (!st) {
    (void)out.Close();
    (void)env.RemoveFile(tmp);
  }
  return st;
}

}  // namespace quorvane::indexer
