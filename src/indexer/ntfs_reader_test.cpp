#include "indexer/ntfs_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <variant>

#include "indexer/usn_test_volume.h"
#include "platform/os.h"

namespace quorvane::indexer {
namespace {

// The name is held twice: in UTF-16 as it goes into the record and in UTF-8 as the parser should
// return it. Both must spell the same text.
struct FixtureEntry {
  std::uint64_t ref;
  std::uint64_t parent;
  std::uint32_t attributes;
  std::int64_t time;
  std::u16string name;
  std::string utf8;
};

// One enumeration record as the driver writes it; `nameLength` overrides the stored
// name length when non-zero.
void appendRecord(std::vector<std::byte>& buf, const FixtureEntry& e, std::uint16_t nameLength = 0) {
  testing::RecordSpec r(e.ref, e.parent, 0, e.name, e.attributes);
  r.Timestamp = e.time;
  r.Usn = 0x1234;
  if (nameLength != 0) r.NameLength = nameLength;
  testing::AppendRecord(buf, r);
}

// Builds a whole answer: the next start reference in the first 8 bytes, then the records one after
// another.
std::vector<std::byte> answerOf(std::uint64_t next, const std::vector<FixtureEntry>& entries) {
  std::vector<std::byte> buf(8);
  writeLE<std::uint64_t>(buf, 0, next);
  for (const auto& e : entries) appendRecord(buf, e);
  return buf;
}

FileEntry entryOf(const FixtureEntry& e) { return FileEntry{e.utf8, e.ref, e.parent, e.attributes, e.time}; }

// Copies the bytes out because a byte span need not be aligned for a 64-bit read.
std::uint64_t startOf(std::span<const std::byte> request) {
  std::uint64_t v;
  std::memcpy(&v, request.data(), sizeof v);
  return v;
}

// A volume as the enumeration control serves it: records in reference order from
// the requested start, as many as fit in one answer, then the end-of-data code.
class FixtureVolume : public testing::EnumerationOnlyDevice {
 public:
  explicit FixtureVolume(std::vector<FixtureEntry> entries) : entries_(std::move(entries)) {
    // The binary search in EnumUsnData relies on this order.
    std::sort(entries_.begin(), entries_.end(), [](auto& a, auto& b) { return a.ref < b.ref; });
  }

  std::expected<std::size_t, Failure> EnumUsnData(std::span<const std::byte> request,
                                                  std::span<std::byte> answer) override {
    EXPECT_EQ(request.size(), kEnumRequestSize);
    starts.push_back(startOf(request));
    std::uint64_t high;
    std::memcpy(&high, request.data() + 16, sizeof high);
    EXPECT_EQ(high, 0x7FFFFFFFFFFFFFFFull);
    // Finds the first entry at or above the start, so the start need not be an existing reference.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), starts.back(),
                               [](const FixtureEntry& e, std::uint64_t ref) { return e.ref < ref; });
    if (it == entries_.end()) return std::unexpected(Failure{platform::kErrorHandleEOF, Error("end of file")});
    std::vector<std::byte> buf(8);
    std::uint64_t last = 0;
    for (; it != entries_.end(); ++it) {
      // The record is appended first and taken back if it does not fit, as its size is known only
      // once it is written. The next call then begins with it.
      std::size_t before = buf.size();
      appendRecord(buf, *it);
      if (buf.size() > answer.size()) {
        buf.resize(before);
        break;
      }
      last = it->ref;
    }
    // One past the last reference sent. After 103 the next start is 104, and the search goes on
    // with 106, so nothing is repeated or lost.
    writeLE<std::uint64_t>(buf, 0, last + 1);
    std::memcpy(answer.data(), buf.data(), buf.size());
    return buf.size();
  }

  std::vector<std::uint64_t> starts;

 private:
  std::vector<FixtureEntry> entries_;
};

// Plays back prepared answers and failures, one per call.
class ScriptedDevice : public testing::EnumerationOnlyDevice {
 public:
  using Step = std::variant<std::vector<std::byte>, Failure>;
  explicit ScriptedDevice(std::deque<Step> steps) : steps_(std::move(steps)) {}

  std::expected<std::size_t, Failure> EnumUsnData(std::span<const std::byte> request,
                                                  std::span<std::byte> answer) override {
    starts.push_back(startOf(request));
    // Asking beyond the script fails the test, and the error returned also makes the loop under
    // test stop.
    if (steps_.empty()) {
      ADD_FAILURE() << "enumeration went on after its end";
      return std::unexpected(Failure{1, Error("script exhausted")});
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (auto* f = std::get_if<Failure>(&step)) return std::unexpected(*f);
    auto& bytes = std::get<std::vector<std::byte>>(step);
    // Copies without a bounds check, so a scripted answer must fit in the caller's buffer.
    std::memcpy(answer.data(), bytes.data(), bytes.size());
    return bytes.size();
  }

  std::vector<std::uint64_t> starts;

 private:
  std::deque<Step> steps_;
};

// The times differ by one and the references follow each other, so an entry that took a
// neighbour's fields would not compare equal. The parent of kC is kB.
const FixtureEntry kA{40, 5, 0x20, 133000000000000000, u"alpha.txt", "alpha.txt"};
const FixtureEntry kB{41, 5, 0x10, 133000000000000001, u"Beta", "Beta"};
const FixtureEntry kC{42, 41, 0x20, 133000000000000002, u"gamma.pdf", "gamma.pdf"};

TEST(NtfsReaderTest, EnumeratesAFixtureVolumeOverManyAnswers) {
  std::vector<FixtureEntry> fixture;
  fixture.push_back({5, 5, 0x16, 1, u".", "."});  // the volume root names itself "."
  fixture.push_back({6, 5, 0x10, 2, u"R\u00e9sum\u00e9s", "R\u00e9sum\u00e9s"});
  // This character lies outside the 16-bit range, so it is a surrogate pair in the record and four
  // bytes in UTF-8.
  fixture.push_back({7, 6, 0x20, 3, u"\U0001F4C1 photos.zip", "\U0001F4C1 photos.zip"});
  // Each record takes at least 104 bytes, 60 fixed and 44 for the shortest name, so 3000 of them
  // exceed 300000 bytes and need at least five answers of 65536. References go up in threes, so a
  // next start falls in a gap. Widening the name character by character works because it is plain
  // ASCII.
  for (std::uint64_t i = 0; i < 3000; ++i) {
    std::string name = "document-number-" + std::to_string(i) + ".docx";
    fixture.push_back(
        {100 + 3 * i, 6, 0x20, static_cast<std::int64_t>(i), std::u16string(name.begin(), name.end()), name});
  }
  FixtureVolume volume(fixture);
  auto entries = EnumerateFiles(volume);
  ASSERT_TRUE(entries.has_value()) << entries.error().Text();

  std::vector<FileEntry> want;
  for (const auto& e : fixture) want.push_back(entryOf(e));
  EXPECT_EQ(*entries, want);  // master-file-table (reference) order, nothing filtered
  ASSERT_GT(volume.starts.size(), 4u);
  EXPECT_EQ(volume.starts.front(), 0u);
  EXPECT_TRUE(std::is_sorted(volume.starts.begin(), volume.starts.end()));
}

TEST(NtfsReaderTest, EnumerationEndsAndFailsAsTheDeviceSays) {
  using Steps = std::deque<ScriptedDevice::Step>;
  // Only a next start of 99 and no record. The loop must return without asking again, hence the
  // single start 0 and no end-of-data step in its case.
  std::vector<std::byte> eightBytes(8);
  writeLE<std::uint64_t>(eightBytes, 0, 99);

  // The last record claims a name running past the bytes returned.
  std::vector<std::byte> cutName = answerOf(50, {kA, kB});
  // The nine characters of this name take 18 bytes, so a stored length of 200 reaches far beyond
  // the record.
  appendRecord(cutName, kC, 200);

  // A record length of 0 in the middle ends this answer's records.
  std::vector<std::byte> zeroLength = answerOf(77, {kA});
  // The buffer size before kB is appended is the offset of kB's record length, which is
  // overwritten below.
  std::size_t zeroAt = zeroLength.size();
  appendRecord(zeroLength, kB);
  writeLE<std::uint32_t>(zeroLength, zeroAt, 0);
  // This record is complete but unreachable, since a length of 0 leaves no way to step past kB.
  // The loop still goes on to start 77, and kC is expected once, from the second answer.
  appendRecord(zeroLength, kC);

  ScriptedDevice::Failure eof{platform::kErrorHandleEOF, Error("end of file")};
  ScriptedDevice::Failure denied{5, Error("Access is denied.")};

  // A null error means the enumeration should succeed with the entries in want; otherwise want is
  // not looked at.
  struct Case {
    const char* name;
    Steps steps;
    std::vector<FileEntry> want;
    std::vector<std::uint64_t> starts;
    const char* error;
  };
  std::vector<Case> cases = {
      {"eight-byte answer ends", Steps{eightBytes}, {}, {0}, nullptr},
      {"name past the valid bytes is skipped", Steps{cutName, eof}, {entryOf(kA), entryOf(kB)}, {0, 50}, nullptr},
      {"zero record length ends the answer",
       Steps{zeroLength, answerOf(78, {kC}), eof},
       {entryOf(kA), entryOf(kC)},
       {0, 77, 78},
       nullptr},
      {"end-of-data on the second call", Steps{answerOf(41, {kA}), eof}, {entryOf(kA)}, {0, 41}, nullptr},
      {"other failure discards everything", Steps{answerOf(41, {kA}), denied}, {}, {0, 41}, "Access is denied."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDevice device(std::move(c.steps));
    auto got = EnumerateFiles(device);
    if (c.error != nullptr) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
    // Checked for failures too: the requests made before an error must also have followed the next
    // starts given in the answers.
    EXPECT_EQ(device.starts, c.starts);
  }
}

TEST(NtfsReaderTest, ParserStaysInsideTheValidBytes) {
  std::vector<std::byte> buf = answerOf(9, {kA, kB});
  // Fewer valid bytes than the buffer holds: the second name (which ends 4 bytes of
  // padding before the buffer does) is cut, so that record no longer counts.
  auto first = parseUSNRecords(buf, buf.size() - 5);
  // The second record's length now exceeds the bytes left, so the walk ends there and keeps what
  // it has already visited.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], entryOf(kA));
  // A claimed length beyond the buffer is cut to the buffer.
  EXPECT_EQ(parseUSNRecords(buf, buf.size() + 4096).size(), 2u);
  // A tail shorter than a record's fixed part is not read.
  EXPECT_TRUE(parseUSNRecords(buf, 8 + 63).empty());
}

TEST(NtfsReaderTest, OpeningAVolumeFailsClearlyWithoutTheDevice) {
  // Windows has the device (and Wine lets anyone open it); elsewhere there is none.
  if (platform::OSName() != "windows") {
    auto reader = NewNTFSReader("C");
    ASSERT_FALSE(reader.has_value());
    EXPECT_NE(reader.error().Text().find("not available"), std::string::npos);
  }
  auto nul = NewNTFSReader(std::string_view("C\0", 2));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().Text(), "invalid argument");
}

}  // namespace
}  // namespace quorvane::indexer
