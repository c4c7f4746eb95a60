#pragma once
// Test stand-ins for an NTFS volume: USN_RECORD_V2 buffers built byte by byte in
// the documented layout, and a volume device that serves a change journal and an
// enumeration from records the test writes, the way the system answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "indexer/ntfs_reader.h"
#include "indexer/usn_bytes.h"
#include "indexer/usn_journal.h"
#include "platform/volume_source.h"

namespace quorvane::indexer::testing {

// Fields of one record to write, and what to break on purpose.
struct RecordSpec {
  RecordSpec(std::uint64_t reference, std::uint64_t parent, std::uint32_t reason, std::u16string name,
             std::uint32_t attributes = 0x20)
      : Reference(reference), Parent(parent), Reason(reason), Name(std::move(name)), Attributes(attributes) {}

  std::uint64_t Reference = 0;
  std::uint64_t Parent = 0;
  std::uint32_t Reason = 0;
  std::u16string Name;
  std::uint32_t Attributes = 0x20;
  std::int64_t Usn = 0;
  std::int64_t Timestamp = 133000000000000000;
  std::uint16_t Major = 2;
  std::optional<std::uint32_t> RecordLength;  // the written length field, when not the real one
  std::optional<std::uint16_t> NameLength;    // the written name length, when not the real one
  std::optional<std::uint16_t> NameOffset;    // the written name offset, when not 60
};

// Appends one USN_RECORD_V2: 60 bytes of fixed part, the UTF-16LE name, padding to 8.
inline void AppendRecord(std::vector<std::byte>& buf, const RecordSpec& r) {
  const std::size_t start = buf.size();
  const std::size_t nameBytes = r.Name.size() * 2;
  const std::size_t length = (60 + nameBytes + 7) / 8 * 8;
  buf.resize(start + length);
  std::span<std::byte> out(buf);
  writeLE<std::uint32_t>(out, start, r.RecordLength.value_or(static_cast<std::uint32_t>(length)));
  writeLE<std::uint16_t>(out, start + 4, r.Major);
  writeLE<std::uint64_t>(out, start + 8, r.Reference);
  writeLE<std::uint64_t>(out, start + 16, r.Parent);
  writeLE<std::int64_t>(out, start + 24, r.Usn);
  writeLE<std::int64_t>(out, start + 32, r.Timestamp);
  writeLE<std::uint32_t>(out, start + 40, r.Reason);
  writeLE<std::uint32_t>(out, start + 52, r.Attributes);
  writeLE<std::uint16_t>(out, start + 56, r.NameLength.value_or(static_cast<std::uint16_t>(nameBytes)));
  writeLE<std::uint16_t>(out, start + 58, r.NameOffset.value_or(60));
  for (std::size_t i = 0; i < r.Name.size(); ++i) writeLE<char16_t>(out, start + 60 + 2 * i, r.Name[i]);
}

// An answer: the next USN or reference (8 bytes), then the records.
inline std::vector<std::byte> AnswerOf(std::uint64_t next, const std::vector<RecordSpec>& records) {
  std::vector<std::byte> buf(8);
  writeLE<std::uint64_t>(buf, 0, next);
  for (const auto& r : records) AppendRecord(buf, r);
  return buf;
}

inline std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c);  // the tests' names are ASCII
  return out;
}

// A volume device that only enumerates, as one without a change journal (or Wine)
// answers: every journal control fails with "not supported" (50).
class EnumerationOnlyDevice : public platform::VolumeDevice {
 public:
  std::expected<std::size_t, Failure> QueryUsnJournal(std::span<std::byte>) override { return notSupported(); }
  std::expected<std::size_t, Failure> ReadUsnJournal(std::span<const std::byte>, std::span<std::byte>) override {
    return notSupported();
  }
  Expected<std::string> PathOf(std::uint64_t) override { return Fail("The request is not supported."); }
  Status Close() override { return {}; }

 private:
  static std::unexpected<Failure> notSupported() {
    return std::unexpected(Failure{50, Error("The request is not supported.")});
  }
};

// A volume with a change journal. The test writes records (each gets the next USN)
// and says where each reference lives now; reads, queries and path lookups answer
// from that, on any thread.
class JournalVolume final : public platform::VolumeDevice {
 public:
  explicit JournalVolume(std::uint64_t journalID = 0x1D0) : journalID_(journalID) {}

  // Writes a record to the journal; its USN is the journal's next.
  void Write(RecordSpec r) {
    std::lock_guard lock(mu_);
    r.Usn = next_;
    std::vector<std::byte> one;
    AppendRecord(one, r);
    next_ += static_cast<std::int64_t>(one.size());
    records_.push_back(std::move(r));
  }
  // Where a reference lives now; nullopt: gone.
  void Place(std::uint64_t reference, std::optional<std::string> path) {
    std::lock_guard lock(mu_);
    if (path) {
      paths_[reference] = *path;
    } else {
      paths_.erase(reference);
    }
  }
  // The journal is deleted and made anew: a new id, no records.
  void Reset(std::uint64_t journalID) {
    std::lock_guard lock(mu_);
    journalID_ = journalID;
    records_.clear();
    first_ = next_;
  }
  // The journal wraps: records before `usn` are dropped.
  void DropBefore(std::int64_t usn) {
    std::lock_guard lock(mu_);
    std::erase_if(records_, [&](const RecordSpec& r) { return r.Usn < usn; });
    first_ = usn;
  }
  // The entries the enumeration serves, in one answer.
  void SetEntries(std::vector<RecordSpec> entries) {
    std::lock_guard lock(mu_);
    entries_ = std::move(entries);
  }
  // The next read fails with this code.
  void FailNextRead(std::uint32_t code) {
    std::lock_guard lock(mu_);
    readFailure_ = code;
  }
  platform::JournalPosition End() const {
    std::lock_guard lock(mu_);
    return {journalID_, next_};
  }
  int Reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }

  std::expected<std::size_t, Failure> EnumUsnData(std::span<const std::byte> request,
                                                  std::span<std::byte> answer) override {
    std::lock_guard lock(mu_);
    if (readLE<std::uint64_t>(request, 0) != 0 || entries_.empty()) {
      return std::unexpected(Failure{platform::kErrorHandleEOF, Error("end of file")});
    }
    std::uint64_t last = 0;
    for (const auto& e : entries_) last = std::max(last, e.Reference);
    return copyOut(AnswerOf(last + 1, entries_), answer);
  }

  std::expected<std::size_t, Failure> QueryUsnJournal(std::span<std::byte> answer) override {
    std::lock_guard lock(mu_);
    std::vector<std::byte> data(kJournalDataSize);
    writeLE<std::uint64_t>(data, 0, journalID_);
    writeLE<std::int64_t>(data, 8, first_);
    writeLE<std::int64_t>(data, 16, next_);
    return copyOut(data, answer);
  }

  std::expected<std::size_t, Failure> ReadUsnJournal(std::span<const std::byte> request,
                                                     std::span<std::byte> answer) override {
    std::lock_guard lock(mu_);
    ++reads_;
    EXPECT_EQ(request.size(), kReadJournalRequestSize);
    if (readFailure_) {
      const std::uint32_t code = *readFailure_;
      readFailure_.reset();
      return std::unexpected(Failure{code, Error("device failure " + std::to_string(code))});
    }
    const auto start = readLE<std::int64_t>(request, 0);
    if (readLE<std::uint64_t>(request, 32) != journalID_) {
      return std::unexpected(Failure{87, Error("The parameter is incorrect.")});
    }
    if (start < first_) {
      return std::unexpected(
          Failure{platform::kErrorJournalEntryDeleted, Error("The journal entry has been deleted from the journal.")});
    }
    std::vector<std::byte> buf(8);
    std::int64_t reached = std::max(start, first_);
    for (const auto& r : records_) {
      if (r.Usn < start) continue;
      const std::size_t before = buf.size();
      AppendRecord(buf, r);
      if (buf.size() > answer.size()) {
        buf.resize(before);
        break;
      }
      reached = r.Usn + static_cast<std::int64_t>(buf.size() - before);
    }
    writeLE<std::int64_t>(buf, 0, reached);
    return copyOut(buf, answer);
  }

  Expected<std::string> PathOf(std::uint64_t reference) override {
    std::lock_guard lock(mu_);
    auto it = paths_.find(reference);
    if (it == paths_.end()) return Fail("The system cannot find the file specified.");
    return it->second;
  }

  Status Close() override { return {}; }

 private:
  static std::size_t copyOut(const std::vector<std::byte>& bytes, std::span<std::byte> answer) {
    const std::size_t n = std::min(bytes.size(), answer.size());
    std::memcpy(answer.data(), bytes.data(), n);
    return n;
  }

  mutable std::mutex mu_;
  std::uint64_t journalID_;                     // guarded by mu_
  std::int64_t first_ = 4096;                   // guarded by mu_
  std::int64_t next_ = 4096;                    // guarded by mu_
  std::vector<RecordSpec> records_;             // guarded by mu_
  std::vector<RecordSpec> entries_;             // guarded by mu_
  std::map<std::uint64_t, std::string> paths_;  // guarded by mu_
  std::optional<std::uint32_t> readFailure_;    // guarded by mu_
  int reads_ = 0;                               // guarded by mu_
};

// A handle on a JournalVolume the test keeps, for code that takes its device over.
class DeviceView final : public platform::VolumeDevice {
 public:
  explicit DeviceView(JournalVolume& volume) : volume_(volume) {}
  std::expected<std::size_t, Failure> EnumUsnData(std::span<const std::byte> request,
                                                  std::span<std::byte> answer) override {
    return volume_.EnumUsnData(request, answer);
  }
  std::expected<std::size_t, Failure> QueryUsnJournal(std::span<std::byte> answer) override {
    return volume_.QueryUsnJournal(answer);
  }
  std::expected<std::size_t, Failure> ReadUsnJournal(std::span<const std::byte> request,
                                                     std::span<std::byte> answer) override {
    return volume_.ReadUsnJournal(request, answer);
  }
  Expected<std::string> PathOf(std::uint64_t reference) override { return volume_.PathOf(reference); }
  Status Close() override { return {}; }

 private:
  JournalVolume& volume_;
};

}  // namespace quorvane::indexer::testing
