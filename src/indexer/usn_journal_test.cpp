/*
 * Tests the journal code from raw bytes up to the running watcher: the record walk and field
 * layouts on handmade buffers, path resolution on decoded records, then reader, catch-up and
 * watcher against a JournalVolume whose journal a test can write to, cut short, replace or make
 * fail. Changes are compared as the strings show() gives, so one expected line states reason bits,
 * path and old path together. The watcher reports from its own thread, so its test waits for a
 * resume event before it takes the next step.
 */
#include "indexer/usn_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "common/eventually.h"
#include "common/log.h"
#include "indexer/cache_database.h"
#include "indexer/usn_test_volume.h"
#include "platform/os.h"

namespace quorvane::indexer {
namespace {

namespace fs = std::filesystem;
using platform::ChangeEvent;
using platform::JournalPosition;
using testing::AnswerOf;
using testing::JournalVolume;
using testing::RecordSpec;

// The reason bits turn up as hex numbers in the expected strings: kCreate is 0x100 and kExtend
// 0x2, so 0x102 is a file created and written; kOld and kNew are 0x1000 and 0x2000, so 0x3000 is a
// complete rename.
constexpr std::uint32_t kCreate = platform::kReasonFileCreate;
constexpr std::uint32_t kDelete = platform::kReasonFileDelete;
constexpr std::uint32_t kExtend = platform::kReasonDataExtend;
constexpr std::uint32_t kOld = platform::kReasonRenameOldName;
constexpr std::uint32_t kNew = platform::kReasonRenameNewName;
constexpr std::uint32_t kBasic = platform::kReasonBasicInfoChange;
// Marks the last record of a file's open period. Expected changes never show it: kCreate | kClose
// is reported as plain 0x100.
constexpr std::uint32_t kClose = 0x80000000;

// Silences the log for a test, and keeps what it said.
class LogCapture {
 public:
  LogCapture() {
    // The sink holds a pointer to this object, so the destructor has to remove it. A test declares
    // its capture before a watcher, so that the watcher is destroyed first and cannot log into a
    // dead object.
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      text_ += line;
      text_ += '\n';
    });
  }
  ~LogCapture() { log::SetSink(nullptr); }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;  // guarded by mu_
};

// "<reason bits> <path>", with " <- <old path>" for a rename, "rescan <path>" or
// "resume <id>:<usn>".
std::string show(const ChangeEvent& e) {
  // Only one form is printed per event: a rescan hides the other fields, and a position hides
  // reason and path. An event expected as "resume ..." is therefore checked for its position
  // alone.
  if (e.Rescan) return "rescan " + e.Name;
  if (e.Resume) return fmt::format("resume {:#x}:{}", e.Resume->JournalID, e.Resume->Usn);
  return fmt::format("{:#x} {}", e.Reason, e.Name) + (e.OldName.empty() ? "" : " <- " + e.OldName);
}
std::vector<std::string> show(const std::vector<ChangeEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(show(e));
  return out;
}
// Same format as show() gives for an event with a position, so that a test can look for a position
// by comparing strings.
std::string resume(const JournalPosition& p) { return fmt::format("resume {:#x}:{}", p.JournalID, p.Usn); }

// Damage has two outcomes. A bad record length leaves no way to find the next record, so the walk
// stops there; a bad name or version leaves the length usable, so only that record is passed over
// and the next one is still delivered.
TEST(UsnJournal, RecordWalkTrustsNothingInTheBuffer) {
  const RecordSpec a(40, 5, kCreate, u"a.txt");
  const RecordSpec b(41, 5, kDelete, u"b.txt");
  // Takes the record by value, so damaging it for one case leaves the shared a and b intact for
  // the others.
  auto with = [](RecordSpec r, auto change) {
    change(r);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<std::byte> buffer;
    std::size_t extra = 0;  // claimed bytes beyond the buffer (negative: fewer, via cut)
    std::size_t cut = 0;    // valid bytes fewer than the buffer
    std::vector<std::uint64_t> want;
  };
  // Where a damaged record should end the walk, a good one often follows it as a witness: with a,
  // b of length 0 and a again, a walk that went on would give 40 twice instead of once.
  std::vector<Case> cases = {
      {"well formed", AnswerOf(9, {a, b}), 0, 0, {40, 41}},
      {"claimed length beyond the buffer is cut to it", AnswerOf(9, {a, b}), 4096, 0, {40, 41}},
      {"a record running past the valid bytes ends the walk", AnswerOf(9, {a, b}), 0, 5, {40}},
      {"only the next position", AnswerOf(9, {}), 0, 0, {}},
      {"shorter than the next position", AnswerOf(9, {a}), 0, 80, {}},
      {"record length 0 ends the walk", AnswerOf(9, {a, with(b, [](auto& r) { r.RecordLength = 0; }), a}), 0, 0, {40}},
      {"record length past the buffer ends the walk",
       AnswerOf(9, {a, with(b, [](auto& r) { r.RecordLength = 4096; })}),
       0,
       0,
       {40}},
      {"record length inside the fixed part ends the walk",
       AnswerOf(9, {a, with(b, [](auto& r) { r.RecordLength = 24; }), a}),
       0,
       0,
       {40}},
      {"name offset inside the fixed part is skipped",
       AnswerOf(9, {with(a, [](auto& r) { r.NameOffset = 40; }), b}),
       0,
       0,
       {41}},
      {"name running past its record is skipped",
       AnswerOf(9, {with(a, [](auto& r) { r.NameLength = 200; }), b}),
       0,
       0,
       {41}},
      {"name offset past its record is skipped",
       AnswerOf(9, {with(a, [](auto& r) { r.NameOffset = 0xFFF0; }), b}),
       0,
       0,
       {41}},
      {"odd name byte count is skipped", AnswerOf(9, {with(a, [](auto& r) { r.NameLength = 9; }), b}), 0, 0, {41}},
      {"empty name is skipped", AnswerOf(9, {with(a, [](auto& r) { r.Name.clear(); }), b}), 0, 0, {41}},
      {"another major version is skipped", AnswerOf(9, {with(a, [](auto& r) { r.Major = 3; }), b}), 0, 0, {41}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> got;
    // The length passed is what the device claims to have filled, which need not match the buffer.
    // The sum is unsigned, so a case's cut must not exceed its buffer size plus extra.
    forEachUSNRecord(c.buffer, c.buffer.size() + c.extra - c.cut, [&](USNRecord&& r) {
      got.push_back(r.Reference);
      // Checks that a record which gets through is also decoded correctly, beside a damaged
      // neighbour too.
      EXPECT_EQ(r.Name, r.Reference == 40 ? "a.txt" : "b.txt");
      EXPECT_EQ(r.Reason, r.Reference == 40 ? kCreate : kDelete);
    });
    EXPECT_EQ(got, c.want);
  }
}

TEST(UsnJournal, QueryAnswerIsParsedAndReadRequestIsLaidOutFieldByField) {
  // Only the first 24 bytes are filled in: the id at 0, the oldest USN at 8, the next at 16. The
  // rest of the 56 stays zero and must not matter.
  std::vector<std::byte> answer(kJournalDataSize);
  writeLE<std::uint64_t>(answer, 0, 0x01D5A1B2C3D4E5F6);
  writeLE<std::int64_t>(answer, 8, 1 << 20);
  writeLE<std::int64_t>(answer, 16, 5 << 20);
  auto state = parseJournalState(answer, answer.size());
  ASSERT_TRUE(state.has_value()) << state.error().Text();
  EXPECT_EQ(state->JournalID, 0x01D5A1B2C3D4E5F6u);
  EXPECT_EQ(state->FirstUsn, 1 << 20);
  EXPECT_EQ(state->NextUsn, 5 << 20);
  // The buffer still has all 56 bytes here, so only the length argument, one short, can cause the
  // failure.
  EXPECT_FALSE(parseJournalState(answer, kJournalDataSize - 1).has_value());

  // A position is written id first, but the request starts with the USN and ends with the id. The
  // field widths 8, 4, 4, 8, 8 and 8 add up to the 40 bytes.
  const auto request = readJournalRequest({0xABCDEF, 777});
  ASSERT_EQ(request.size(), 40u);
  EXPECT_EQ(readLE<std::int64_t>(request, 0), 777);           // StartUsn
  EXPECT_EQ(readLE<std::uint32_t>(request, 8), 0xFFFFFFFFu);  // ReasonMask: every reason
  EXPECT_EQ(readLE<std::uint32_t>(request, 12), 0u);          // ReturnOnlyOnClose
  EXPECT_EQ(readLE<std::uint64_t>(request, 16), 0u);          // Timeout
  EXPECT_EQ(readLE<std::uint64_t>(request, 24), 0u);          // BytesToWaitFor: answer at once
  EXPECT_EQ(readLE<std::uint64_t>(request, 32), 0xABCDEFu);   // UsnJournalID
}

TEST(UsnJournal, RecordsBecomeChangesWithThePathsTheyHadWhenWritten) {
  // Where the files are now: root 5, folders 40 (docs) and 44 (docs2).
  const std::map<std::uint64_t, std::string> now = {
      {5, "C:\\"}, {40, "C:\\docs"}, {41, "C:\\docs\\a.txt"}, {44, "C:\\docs2"}};
  // The volume as it looks after the records were written. In `renamed` folder 40 already has its
  // new name, and in `gone` it no longer resolves, so the old path can only come from the records
  // themselves.
  const std::map<std::uint64_t, std::string> renamed = {{5, "C:\\"}, {40, "C:\\papers"}};
  const std::map<std::uint64_t, std::string> gone = {{5, "C:\\"}};
  auto rec = [](std::uint64_t ref, std::uint64_t parent, std::uint32_t reason, std::u16string name) {
    USNRecord r;
    r.Reference = ref;
    r.Parent = parent;
    r.Reason = reason;
    r.Name = testing::Utf8(name);
    return r;
  };
  struct Case {
    const char* name;
    std::string root;
    std::map<std::uint64_t, std::string> now;
    std::vector<USNRecord> records;
    std::vector<std::string> want;
  };
  // In the folder rename case, pathOf gives C:\papers for folder 40 throughout. The later old-name
  // record says 40 was still docs when a.txt was written, so that change gets C:\docs\a.txt, while
  // after.txt, written after the rename, gets C:\papers. In the last case the root is spelled
  // c:\DOCS but matches C:\docs regardless of case, and docs2 stays outside although its path
  // starts with the same letters.
  const Case cases[] = {
      {"the records of one new file are one creation",
       "C:\\",
       now,
       {rec(41, 40, kCreate, u"a.txt"), rec(41, 40, kCreate | kExtend, u"a.txt"),
        rec(41, 40, kCreate | kExtend | kClose, u"a.txt")},
       {"0x102 C:\\docs\\a.txt"}},
      {"a rename is one change with both paths",
       "C:\\",
       now,
       {rec(41, 40, kOld, u"a.txt"), rec(41, 40, kNew, u"b.txt"), rec(41, 40, kNew | kClose, u"b.txt")},
       {"0x3000 C:\\docs\\b.txt <- C:\\docs\\a.txt"}},
      {"a file and then its folder deleted: paths from the records",
       "C:\\",
       gone,
       {rec(41, 40, kDelete | kClose, u"a.txt"), rec(40, 5, kDelete | kClose, u"docs")},
       {"0x200 C:\\docs\\a.txt", "0x200 C:\\docs"}},
      {"a file changed before its folder was renamed keeps the old folder",
       "C:\\",
       renamed,
       {rec(41, 40, kExtend | kClose, u"a.txt"), rec(40, 5, kOld, u"docs"), rec(40, 5, kNew, u"papers"),
        rec(42, 40, kCreate | kClose, u"after.txt")},
       {"0x2 C:\\docs\\a.txt", "0x3000 C:\\papers <- C:\\docs", "0x100 C:\\papers\\after.txt"}},
      {"an old name alone gives nothing, a new name alone only itself",
       "C:\\",
       now,
       {rec(41, 40, kOld, u"a.txt"), rec(45, 40, kCreate | kClose, u"other.txt"),
        rec(41, 40, kOld | kNew | kClose, u"b.txt")},
       {"0x100 C:\\docs\\other.txt", "0x2000 C:\\docs\\b.txt"}},
      {"close alone, the root itself and an unknown folder give nothing",
       "C:\\",
       now,
       {rec(41, 40, kClose, u"a.txt"), rec(5, 5, kBasic | kClose, u"."), rec(77, 99, kCreate, u"x.txt")},
       {}},
      {"a root below the volume: moves out of and into it, and a neighbour with a longer name",
       "c:\\DOCS",
       now,
       {rec(42, 40, kOld, u"in.txt"), rec(42, 5, kNew | kClose, u"out.txt"), rec(43, 5, kOld, u"far.txt"),
        rec(43, 40, kNew | kClose, u"near.txt"), rec(46, 44, kCreate | kClose, u"x.txt"),
        rec(40, 5, kBasic | kClose, u"docs")},
       {"0x1000 C:\\docs\\in.txt", "0x2000 C:\\docs\\near.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A reference missing from the map stands for a file or folder that is gone, which is an
    // ordinary answer and not an error.
    const auto pathOf = [&](std::uint64_t ref) -> std::optional<std::string> {
      auto it = c.now.find(ref);
      if (it == c.now.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(show(changesFromRecords(c.records, PathStyle::Windows("C"), c.root, pathOf)), c.want);
  }
}

// The distinction decides what a caller does next: a lost position calls for a full rescan, while
// any other failure can be retried from the same position.
TEST(UsnJournal, ReaderTellsALostPositionFromOtherFailures) {
  struct Case {
    const char* name;
    std::function<void(JournalVolume&)> change;
    bool lost;
    const char* text;
  };
  const Case cases[] = {
      {"journal replaced", [](JournalVolume& v) { v.Reset(0x2D0); }, true, "replaced"},
      {"journal wrapped past the position", [](JournalVolume& v) { v.DropBefore(v.End().Usn); }, true,
       "journal entry has been deleted"},
      {"journal being deleted", [](JournalVolume& v) { v.FailNextRead(platform::kErrorJournalDeleteInProgress); }, true,
       "device failure 1178"},
      {"journal switched off", [](JournalVolume& v) { v.FailNextRead(platform::kErrorJournalNotActive); }, true,
       "device failure 1179"},
      {"any other failure", [](JournalVolume& v) { v.FailNextRead(5); }, false, "device failure 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JournalVolume volume;
    // Taken before the write, so the position has a record after it and the change that follows
    // can make that record unreachable.
    const JournalPosition from = volume.End();
    volume.Write(RecordSpec(41, 5, kCreate, u"a.txt"));
    c.change(volume);
    JournalReader reader(volume, PathStyle::Windows("C"), "C:\\");
    auto got = reader.Read(from);
    ASSERT_FALSE(got.has_value());
    // The error must still be recognised as ErrJournalLost after the reason has been added to its
    // text.
    EXPECT_EQ(got.error().Is(ErrJournalLost), c.lost) << got.error().Text();
    EXPECT_NE(got.error().Text().find(c.text), std::string::npos) << got.error().Text();
  }
  // Nothing new: the position stays.
  JournalVolume volume;
  JournalReader reader(volume, PathStyle::Windows("C"), "C:\\");
  auto got = reader.Read(volume.End());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->Records.empty());
  // Next equals the asked position, so a caller can tell from it that it has reached the end.
  EXPECT_EQ(got->Next, volume.End());
}

TEST(UsnJournal, CatchUpReadsOnFromTheSavedPositionOrRescans) {
  LogCapture log;
  // Folder 5 is its own parent, which is what marks it as the root in an enumeration.
  const std::vector<RecordSpec> entries = {
      RecordSpec(5, 5, 0, u".", 0x16),
      RecordSpec(40, 5, 0, u"docs", 0x10),
      RecordSpec(41, 40, 0, u"a.txt"),
  };
  // docs moves from parent 5 to parent 0 because its folder is the root; a.txt keeps parent 40.
  const std::vector<FileEntry> snapshot = {{"docs", 40, 0, 0x10, 133000000000000000},
                                           {"a.txt", 41, 40, 0x20, 133000000000000000}};
  struct Case {
    const char* name;
    // Changes the journal after the position was saved; gives the saved position.
    std::function<std::optional<JournalPosition>(JournalVolume&, JournalPosition saved)> change;
    bool rescan;
    const char* why;
  };
  const Case cases[] = {
      {"read on", [](JournalVolume&, JournalPosition saved) { return saved; }, false, ""},
      {"nothing saved", [](JournalVolume&, JournalPosition) { return std::nullopt; }, true, "no saved position"},
      {"journal replaced",
       [](JournalVolume& v, JournalPosition saved) {
         v.Reset(0x2D0);
         return saved;
       },
       true, "replaced"},
      {"saved position older than the journal's first",
       [](JournalVolume& v, JournalPosition saved) {
         // One past the saved USN is the smallest cut that loses the position.
         v.DropBefore(saved.Usn + 1);
         return saved;
       },
       true, "no longer holds USN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JournalVolume volume;
    volume.SetEntries(entries);
    volume.Place(5, "C:\\");
    volume.Place(40, "C:\\docs");
    // Saved before the files are written, so all of them are changes the catch-up has to find.
    const JournalPosition saved = volume.End();
    // More records than one answer holds.
    constexpr int kFiles = 1500;
    // Each file has its own reference, so no two records merge and 1500 records give 1500 changes.
    // With a fixed part of 60 bytes and a name of 20, they take at least 120000 bytes against the
    // 65536 of one answer.
    for (int i = 0; i < kFiles; ++i) {
      volume.Write(RecordSpec(1000u + i, 40, kCreate | kClose,
                              u"file-" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u".txt"));
    }
    const std::optional<JournalPosition> kept = c.change(volume, saved);
    // The catch-up owns the device it opens, so it gets a view; the volume itself stays with the
    // test, which asks it for its end and read count afterwards.
    CatchUpSource source = JournalCatchUpSource(
        [&]() -> Expected<std::unique_ptr<platform::VolumeDevice>> {
          return std::make_unique<testing::DeviceView>(volume);
        },
        [&] { return kept; }, PathStyle::Windows("C"), "C:\\");
    auto learned = source();
    ASSERT_TRUE(learned.has_value()) << learned.error().Text();
    if (c.rescan) {
      ASSERT_TRUE(learned->Snapshot.has_value());
      EXPECT_EQ(*learned->Snapshot, snapshot);  // the root's own record left out, its children under 0
      // The log is not cleared between cases, so each rescan case looks for a wording of its own.
      EXPECT_NE(log.Text().find(c.why), std::string::npos) << log.Text();
      continue;
    }
    EXPECT_FALSE(learned->Snapshot.has_value());
    // One change per file, and a last event that only carries the position to save.
    ASSERT_EQ(learned->Changes.size(), kFiles + 1u);
    EXPECT_EQ(show(learned->Changes.front()), "0x100 C:\\docs\\file-a.txt");
    EXPECT_EQ(show(learned->Changes.back()), resume(volume.End()));
    // Two answers are the least that can hold the records, and one more read is needed to learn
    // that nothing follows.
    EXPECT_GT(volume.Reads(), 2);
  }
}

// Collects what a watcher reports.
class Collected {
 public:
  // The sink runs on the watcher's thread while the test polls from its own, hence the lock in
  // each method.
  platform::ChangeSink Sink() {
    return [this](ChangeEvent e) {
      std::lock_guard lock(mu_);
      events_.push_back(show(e));
      return true;
    };
  }
  bool Has(const std::string& event) {
    std::lock_guard lock(mu_);
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;  // guarded by mu_
};

TEST(UsnJournal, WatcherReportsFromItsStartAndRescansWhenTheJournalIsLost) {
  LogCapture log;
  auto owned = std::make_unique<JournalVolume>();
  // Moving the pointer into the watcher does not move the volume, so this reference goes on
  // working while the watcher owns it.
  JournalVolume& volume = *owned;
  volume.Place(5, "C:\\");
  volume.Place(40, "C:\\docs");
  // Written before Start, so it must not be reported; the full list compared at the end would show
  // it.
  volume.Write(RecordSpec(41, 40, kCreate | kClose, u"before.txt"));
  JournalWatcher watcher(std::move(owned), PathStyle::Windows("C"), "C:\\", std::chrono::milliseconds(2));
  Collected got;
  ASSERT_TRUE(watcher.Start(got.Sink()).has_value());
  const JournalPosition start = volume.End();
  ASSERT_TRUE(Eventually([&] { return got.Has(resume(start)); }));

  volume.Write(RecordSpec(42, 40, kCreate, u"new.txt"));
  volume.Write(RecordSpec(42, 40, kCreate | kClose, u"new.txt"));
  const JournalPosition afterNew = volume.End();
  ASSERT_TRUE(Eventually([&] { return got.Has(resume(afterNew)); }));

  // A failed read is logged and retried; the journal replaced means a rescan.
  volume.FailNextRead(5);
  // Waiting for the log line makes sure the injected failure has been met before the journal is
  // replaced. It leaves no trace among the events, only in the log.
  ASSERT_TRUE(Eventually([&] { return log.Text().find("device failure 5") != std::string::npos; }));
  volume.Reset(0x2D0);
  // After a loss the watcher goes on from the journal's current end. Writing later.txt before that
  // position is reported could put its record behind the new start, where it would never be seen.
  ASSERT_TRUE(Eventually([&] { return got.Has(resume(volume.End())); }));
  volume.Write(RecordSpec(43, 40, kCreate | kClose, u"later.txt"));
  ASSERT_TRUE(Eventually([&] { return got.Has(resume(volume.End())); }));
  ASSERT_TRUE(watcher.Close().has_value());

  // The position after the rescan has the new id but the old USN, since Reset changes the id
  // without starting the count again.
  EXPECT_EQ(got.Events(), (std::vector<std::string>{resume(start), "0x100 C:\\docs\\new.txt", resume(afterNew),
                                                    "rescan C:\\", resume({0x2D0, afterNew.Usn}),
                                                    "0x100 C:\\docs\\later.txt", resume(volume.End())}));
  EXPECT_NE(log.Text().find("replaced"), std::string::npos) << log.Text();
  EXPECT_TRUE(watcher.Close().has_value());  // a second close does nothing
}

TEST(UsnJournal, WatcherThatCannotQueryTheJournalDoesNotStart) {
  // Wine and volumes without a journal answer every journal control with an error.
  class NoJournal final : public testing::EnumerationOnlyDevice {
   public:
    std::expected<std::size_t, Failure> EnumUsnData(std::span<const std::byte>, std::span<std::byte>) override {
      return std::unexpected(Failure{50, Error("The request is not supported.")});
    }
  };
  JournalWatcher watcher(std::make_unique<NoJournal>(), PathStyle::Windows("C"), "C:\\");
  // The failure comes back from Start itself, not through the sink, with the device's message kept
  // behind the step that failed. A caller can then choose another way of watching.
  Status started = watcher.Start([](ChangeEvent) { return true; });
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().Text(), "query the change journal: The request is not supported.");
}

TEST(UsnJournal, OnlyADriveRootWithAJournalIsReadThroughIt) {
  for (const char* root : {"C:\\", "c:/", "z:\\"})
    EXPECT_EQ(driveRootLetter(root), std::string(1, static_cast<char>(std::toupper(root[0]))));
  // Near misses: no slash after the colon, a folder below the root, a network share, and a digit
  // in place of the letter.
  for (const char* root : {"/", "C:", "C:\\Users", "\\\\server\\share", "1:\\", ""}) {
    EXPECT_EQ(driveRootLetter(root), "") << root;
  }
  // The path is checked before a device is opened, so this message is the same on every system.
  auto folder = OpenJournalDevice("C:\\Users");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().Text(), "C:\\Users is not the root folder of a drive");
  // On Windows the outcome depends on the user's rights and on the drive's file system, so only
  // other systems have a fixed answer to test.
  if (platform::OSName() != "windows") {
    auto drive = OpenJournalDevice("C:\\");
    ASSERT_FALSE(drive.has_value());
    EXPECT_NE(drive.error().Text().find("not available"), std::string::npos) << drive.error().Text();
  }
}

TEST(UsnJournal, PositionIsKeptInTheCacheDatabase) {
  LogCapture log;
  // The process id keeps test runs going on at the same time out of each other's folder; a
  // leftover from an earlier run with the same id is removed first.
  const fs::path dir = fs::temp_directory_path() / ("qv-journal-position-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  {
    auto cache = BinaryCache::Open(dir, PathStyle::Posix());
    ASSERT_TRUE(cache.has_value()) << cache.error().Text();
    // Two layers: the outer one tells whether the read worked, the inner one whether a position
    // was ever saved.
    auto none = (*cache)->LoadJournalPosition();
    ASSERT_TRUE(none.has_value()) << none.error().Text();
    EXPECT_FALSE(none->has_value());  // a database that never had one
    ASSERT_TRUE((*cache)->SaveJournalPosition({7, 100}).has_value());
    // The second save must replace the first. Both numbers need more than 32 bits, so a column or
    // cast that is too narrow would show.
    ASSERT_TRUE((*cache)->SaveJournalPosition({0x01D5A1B2C3D4E5F6, 1ll << 40}).has_value());
    ASSERT_TRUE((*cache)->Close().has_value());
  }
  // Opened afresh after the close, so the position has to come from the files and not from memory.
  auto cache = BinaryCache::Open(dir, PathStyle::Posix());
  ASSERT_TRUE(cache.has_value()) << cache.error().Text();
  auto kept = (*cache)->LoadJournalPosition();
  ASSERT_TRUE(kept.has_value()) << kept.error().Text();
  EXPECT_EQ(*kept, (JournalPosition{0x01D5A1B2C3D4E5F6, 1ll << 40}));
  (void)(*cache)->Close();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvane::indexer
