/*
 * Exercises LaunchStats through its public methods in a scratch folder: launches enter through
 * RecordLaunch or a hand-written file, and results are read back through Snapshot,
 * annotateLaunchMetadata or the saved file. A recorded launch also wakes a background save, so
 * tests that look for its effects on disk or in the log save explicitly or poll with Eventually.
 * The fixture's clock advances by one per reading, which makes the order of launches exact. Log
 * sinks refer to a test's locals, so these are declared before the LaunchStats whose worker may
 * log into them.
 */
#include "app/launch_stats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "app/testing/host_path.h"
#include "common/eventually.h"
#include "common/log.h"
#include "common/save_failures.h"
#include "common/testing/log_capture.h"
#include "common/testing/scratch_dir.h"
#include "platform/fs.h"
#include "platform/testing/faulty_env.h"

namespace quorvane::app {
namespace {
namespace fs = std::filesystem;
using testing::HostPath;

class LaunchStatsTest : public ::testing::Test {
 protected:
  // A sink installed by a test holds references to that test's locals, so it must not stay in
  // place for the next one.
  void TearDown() override { log::SetSink(nullptr); }
  std::unique_ptr<LaunchStats> make() {
    // The clock raises now_ before returning it: the first launch is stamped 1700000001, later
    // ones differ, and now_ equals the latest stamp. The lambda uses the fixture, so the object
    // must not outlive it.
    return std::make_unique<LaunchStats>([d = dir_]() -> Expected<fs::path> { return d; }, [this] { return ++now_; });
  }
  fs::path file() const { return dir_ / kLaunchStatsFileName; }
  void write(const std::string& text) { ASSERT_TRUE(platform::WriteFileAtomic(file(), text).has_value()); }

  // Must stay above dir_, which is initialised from it; members are built in declaration order.
  ScratchDir tmp_{"qv-launch"};
  const fs::path dir_ = tmp_.Path();
  std::atomic<std::int64_t> now_{1700000000};
};

// Files at the host's form of the given paths, each named by the path as given.
std::vector<indexer::FileInfo> files(std::initializer_list<const char*> paths) {
  std::vector<indexer::FileInfo> out;
  for (const char* p : paths) {
    indexer::FileInfo f;
    // Path takes the host's form to match the recorded key, while Name keeps the short form, so
    // expected orders read the same on each host.
    f.Path = HostPath(p);
    f.Name = p;
    out.push_back(f);
  }
  return out;
}

std::vector<std::string> order(const std::vector<indexer::FileInfo>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.Name);
  return out;
}

TEST_F(LaunchStatsTest, RecordCountsPerExactTrimmedPath) {
  auto stats = make();
  const std::string report = HostPath("/a/Report.txt");
  EXPECT_EQ(stats->RecordLaunch(report)->LaunchCount, 1);
  EXPECT_EQ(stats->RecordLaunch("  " + report + "\n")->LaunchCount, 2);
  LaunchRecord third = stats->RecordLaunch(report).value();
  EXPECT_EQ(third.LaunchCount, 3);
  EXPECT_EQ(third.Path, report);
  EXPECT_EQ(third.LastLaunched, now_.load());
  // Differs from the first path only in letter case, so it starts its own count at 1.
  EXPECT_EQ(stats->RecordLaunch(HostPath("/a/report.txt"))->LaunchCount, 1);

  LaunchRecord blank = stats->RecordLaunch(" \t ").value();
  EXPECT_EQ(OrderedJson(blank).dump(), R"({"path":"","launchCount":0,"lastLaunched":0})");
  // Two keys remain, Report.txt and report.txt; the padded path joined the first and the blank one
  // added nothing.
  EXPECT_EQ(stats->Snapshot().size(), 2u);
}

TEST_F(LaunchStatsTest, RankedResultsPutLaunchedFirstAndListingsKeepTheirOrder) {
  auto stats = make();
  // /5 is launched at stamps ending 001 and 002, /3 at 003 to 007. Ranking therefore gives /3 with
  // 5, /5 with 2, then the three unlaunched files in their given order.
  for (int i = 0; i < 2; ++i) stats->RecordLaunch(HostPath("/5"));
  for (int i = 0; i < 5; ++i) stats->RecordLaunch(HostPath("/3"));

  auto ranked = files({"/1", "/2", "/3", "/4", "/5"});
  stats->annotateLaunchMetadata(ranked, true);
  EXPECT_EQ(order(ranked), (std::vector<std::string>{"/3", "/5", "/1", "/2", "/4"}));
  EXPECT_EQ(ranked[0].LaunchCount, 5);
  EXPECT_EQ(ranked[1].LaunchCount, 2);
  EXPECT_EQ(ranked[2].LaunchCount, 0);

  auto listing = files({"/1", "/2", "/3", "/4", "/5"});
  stats->annotateLaunchMetadata(listing, false);
  EXPECT_EQ(order(listing), (std::vector<std::string>{"/1", "/2", "/3", "/4", "/5"}));
  EXPECT_EQ(listing[2].LaunchCount, 5);
  // Without sorting the metadata is still filled in: /3 carries the stamp ending 007, /5 the one
  // ending 002.
  EXPECT_GT(listing[2].LastLaunched, listing[4].LastLaunched);

  // At equal counts the later launch comes first.
  stats->RecordLaunch(HostPath("/1"));
  // /1 and /2 now both have count 1, stamped 008 and 009, so only the time decides and /2 leads.
  stats->RecordLaunch(HostPath("/2"));
  auto tie = files({"/1", "/2", "/4"});
  stats->annotateLaunchMetadata(tie, true);
  EXPECT_EQ(order(tie), (std::vector<std::string>{"/2", "/1", "/4"}));
}

TEST_F(LaunchStatsTest, SaveWritesSortedIndentedLaunchedEntriesOnly) {
  const std::string a = HostPath("/a"), b = HostPath("/b"), neg = HostPath("/neg");
  // The padded key is stored trimmed, the count of -4 becomes 0, the blank key is dropped and the
  // unknown member is ignored, which leaves three entries.
  write(Json{{" " + b + " ", {{"count", 2}, {"lastLaunched", 7}}},
             {neg, {{"count", -4}, {"lastLaunched", 9}}},
             {"  ", {{"count", 1}}},
             {a, {{"count", 1}, {"lastLaunched", 5}, {"extra", true}}}}
            .dump());
  auto stats = make();
  stats->loadLaunchStats();
  auto snap = stats->Snapshot();
  // Checked before indexing, because operator[] would insert a missing key with zeros and hide its
  // absence.
  ASSERT_EQ(snap.size(), 3u);
  EXPECT_EQ(snap[b].Count, 2);
  EXPECT_EQ(snap[neg].Count, 0);
  EXPECT_EQ(snap[neg].LastLaunched, 9);

  ASSERT_TRUE(stats->saveLaunchStats().has_value());
  // The entry with count 0 is in memory but not in the file. The keys go through dump() so that
  // characters JSON must escape in a host path are expected in escaped form.
  EXPECT_EQ(platform::ReadFile(file()).value(),
            "{\n  " + Json(a).dump() + ": {\n    \"count\": 1,\n    \"lastLaunched\": 5\n  },\n  " + Json(b).dump() +
                ": {\n    \"count\": 2,\n    \"lastLaunched\": 7\n  }\n}");
  EXPECT_FALSE(fs::exists(dir_ / "launch_stats.json.tmp"));
}

TEST_F(LaunchStatsTest, SavingNothingRemovesTheFile) {
  // The file loads whole but holds no launched entry, which is the state in which a save may
  // delete it.
  write(Json{{HostPath("/x"), {{"count", 0}, {"lastLaunched", 1}}}}.dump());
  auto stats = make();
  stats->loadLaunchStats();
  ASSERT_TRUE(stats->saveLaunchStats().has_value());
  EXPECT_FALSE(fs::exists(file()));
  ASSERT_TRUE(stats->saveLaunchStats().has_value());  // and a missing file is fine
}

TEST_F(LaunchStatsTest, UnreadableFilesAreLoggedAndKeptAside) {
  struct Case {
    const char* content;
    const char* logPrefix;  // nullptr: silently ignored
  };
  const Case cases[] = {
      {"", nullptr},
      {"  \n", nullptr},
      {"{not json", "Failed to parse launch stats: invalid JSON"},
      {"[1,2]", "Failed to parse launch stats: launch stats must be a JSON object"},
  };
  const fs::path aside = dir_ / "launch_stats.json.unreadable";
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    // The sink refers to this round's lines, declared before stats so that they outlive its
    // worker.
    log::SetSink([&](std::string_view m) { lines.emplace_back(m); });
    write(c.content);
    auto stats = make();
    stats->loadLaunchStats();
    EXPECT_TRUE(stats->Snapshot().empty()) << c.content;
    if (c.logPrefix == nullptr) {
      EXPECT_TRUE(lines.empty()) << c.content;
      EXPECT_FALSE(fs::exists(aside));
    } else {
      // Checked before the first launch, while no background save can add a line. The notice about
      // the kept copy comes first, the reason second.
      ASSERT_EQ(lines.size(), 2u) << c.content;
      EXPECT_EQ(lines[0], "Warning: kept unreadable launch stats file as " + aside.string());
      EXPECT_TRUE(lines[1].starts_with(c.logPrefix)) << lines[1];
      EXPECT_EQ(platform::ReadFile(aside).value(), c.content);
      // The first launch after it writes a new file beside the kept one.
      ASSERT_TRUE(stats->RecordLaunch(HostPath("/new")).has_value());
      ASSERT_TRUE(stats->saveLaunchStats().has_value());
      EXPECT_TRUE(fs::exists(file()));
      EXPECT_EQ(platform::ReadFile(aside).value(), c.content);
      // Each case has to start without a kept copy, so that what it finds there is its own.
      fs::remove(aside);
    }
  }
}

TEST_F(LaunchStatsTest, ABadEntryCostsOnlyItselfAndAnEmptyStateNeverDeletesThatFile) {
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view m) { lines.emplace_back(m); });
  const std::string a = HostPath("/a"), b = HostPath("/b");
  // The count of the second entry is the string "7"; it is refused, not converted to a number.
  write(Json{{a, {{"count", 3}, {"lastLaunched", 10}}}, {b, {{"count", "7"}}}}.dump());
  auto stats = make();
  stats->loadLaunchStats();
  EXPECT_EQ(stats->Snapshot().size(), 1u);
  EXPECT_EQ(stats->Snapshot()[a].Count, 3);
  EXPECT_EQ(lines, std::vector<std::string>{"Warning: skipped 1 unreadable entry of launch stats"});

  // A file whose only entry is damaged loads nothing, and quitting keeps it.
  const std::string onlyBad = Json{{b, {{"count", "7"}}}}.dump();
  write(onlyBad);
  auto empty = make();
  empty->loadLaunchStats();
  EXPECT_TRUE(empty->Snapshot().empty());
  // The save succeeds yet writes and deletes nothing: the state is empty, but the file did not
  // load whole.
  ASSERT_TRUE(empty->saveLaunchStats().has_value());
  EXPECT_EQ(platform::ReadFile(file()).value(), onlyBad);

  // Shapes an entry may be damaged in; each is skipped on its own.
  for (const char* entry : {R"("7")", R"({"count": 1.5})", R"({"lastLaunched": "today"})", R"([1])"}) {
    // One sink serves the entire test, so the lines of the previous round are dropped to let each
    // shape be counted alone.
    lines.clear();
    // Joined as text so that each raw entry, whatever its shape, goes into the file unchanged; the
    // keys still need dump() for their escapes.
    write("{" + Json(a).dump() + ": {\"count\": 2}, " + Json(b).dump() + ": " + entry + "}");
    auto partial = make();
    partial->loadLaunchStats();
    EXPECT_EQ(partial->Snapshot().size(), 1u) << entry;
    EXPECT_EQ(partial->Snapshot()[a].Count, 2) << entry;
    EXPECT_EQ(lines.size(), 1u) << entry;
  }
}

TEST_F(LaunchStatsTest, RelativeAndOverlongPathsAreRefusedAndChangeNothing) {
  auto stats = make();
  const std::string root = HostPath("/");
  // Exactly kMaxLaunchPathBytes long, root included: with "/" as root, 4095 fillers follow. The
  // limit is inclusive, so this path counts and one more byte is refused.
  const std::string longest = root + std::string(kMaxLaunchPathBytes - root.size(), 'x');
  struct Case {
    std::string path;
    const char* error;  // nullptr: counted
  };
  const Case cases[] = {
      {"report.txt", "launch path is not absolute"},
      {"../etc/passwd", "launch path is not absolute"},
      {"~/notes.txt", "launch path is not absolute"},
      {longest + "x", "launch path exceeds 4096 bytes"},
      {std::string(10 << 20, '/'), "launch path exceeds 4096 bytes"},
      {longest, nullptr},
  };
  for (const Case& c : cases) {
    auto rec = stats->RecordLaunch(c.path);
    if (c.error == nullptr) {
      ASSERT_TRUE(rec.has_value()) << rec.error().Text();
      EXPECT_EQ(rec->LaunchCount, 1);
    } else {
      ASSERT_FALSE(rec.has_value()) << c.path.substr(0, 20);
      EXPECT_EQ(rec.error().Text(), c.error);
    }
  }
  // Only the longest allowed path was counted; the refused ones left no entry behind.
  EXPECT_EQ(stats->Snapshot().size(), 1u);
}

TEST_F(LaunchStatsTest, BeyondTheEntryCapTheLeastLaunchedThenOldestIsForgotten) {
  auto stats = make();
  stats->RecordLaunch(HostPath("/oldest-once"));
  stats->RecordLaunch(HostPath("/often"));
  stats->RecordLaunch(HostPath("/often"));
  // Starts at 3 because two paths exist already: 998 more make exactly 1000, so nothing is
  // forgotten yet.
  for (size_t i = 3; i <= kMaxLaunchEntries; ++i) stats->RecordLaunch(HostPath("/f" + std::to_string(i)));
  ASSERT_EQ(stats->Snapshot().size(), kMaxLaunchEntries);
  // This is path 1001. Both it and /oldest-once have count 1, and the earlier stamp decides which
  // goes.
  stats->RecordLaunch(HostPath("/newest"));
  auto kept = stats->Snapshot();
  EXPECT_EQ(kept.size(), kMaxLaunchEntries);
  EXPECT_FALSE(kept.contains(HostPath("/oldest-once")));
  EXPECT_TRUE(kept.contains(HostPath("/often")));
  EXPECT_TRUE(kept.contains(HostPath("/newest"))) << "the launch just recorded stays";

  stats.reset();  // its background saves would race the file written below

  // A stored file beyond the cap (an older version wrote any number) loads trimmed.
  Json doc = Json::object();
  for (size_t i = 0; i < kMaxLaunchEntries + 50; ++i) {
    // 1050 valid entries are 50 too many. /s0 to /s49 have count 1 and the rest 2, so exactly
    // those 50 go, although /s49 is more recent than the others among them.
    doc[HostPath("/s" + std::to_string(i))] = Json{{"count", i < 50 ? 1 : 2}, {"lastLaunched", 1700000000 + i}};
  }
  // Its count is the highest, so trimming would keep it; its absence shows that the path rule
  // dropped it.
  doc["relative/path"] = Json{{"count", 9}, {"lastLaunched", 1}};
  write(doc.dump());
  auto loaded = make();
  loaded->loadLaunchStats();
  auto snapshot = loaded->Snapshot();
  EXPECT_EQ(snapshot.size(), kMaxLaunchEntries);
  EXPECT_FALSE(snapshot.contains(HostPath("/s49")));
  EXPECT_TRUE(snapshot.contains(HostPath("/s50")));
  EXPECT_FALSE(snapshot.contains("relative/path"));
}

TEST_F(LaunchStatsTest, EachLaunchIsSavedInTheBackground) {
  auto stats = make();
  ASSERT_TRUE(stats->RecordLaunch(HostPath("/a b/c.txt")).has_value());
  // The file is replaced atomically, so once it exists it is complete and can be loaded at once.
  ASSERT_TRUE(Eventually([&] { return fs::exists(file()); }));
  auto reloaded = make();
  reloaded->loadLaunchStats();
  EXPECT_EQ(reloaded->Snapshot()[HostPath("/a b/c.txt")].Count, 1);
}

TEST_F(LaunchStatsTest, FailedBackgroundSaveIsLogged) {
  std::vector<std::string> lines;
  std::mutex mu;
  log::SetSink([&](std::string_view m) {
    std::lock_guard lock(mu);
    lines.emplace_back(m);
  });
  // Declared after lines and mu, which the worker's log call uses, so its destructor stops the
  // worker before they go.
  LaunchStats stats([]() -> Expected<fs::path> { return Fail("home directory not found"); });
  ASSERT_TRUE(stats.RecordLaunch(HostPath("/x")).has_value());
  Eventually([&] {
    std::lock_guard lock(mu);
    return !lines.empty();
  });
  // The sink runs on the worker thread, hence the lock for reading. Declared last, it is released
  // before the destructor waits for that thread.
  std::lock_guard lock(mu);
  EXPECT_EQ(lines, std::vector<std::string>{"Failed to persist launch stats: home directory not found"});
}

TEST_F(LaunchStatsTest, AFullDiskOrAFailedSyncKeepsTheSavedFileAndIsLoggedOnce) {
  using Fault = platform::FaultyEnv::Fault;
  // An unreadable or unparsable file counts as not holding the path, so this can be polled while
  // saves are under way.
  auto holds = [&](const char* path) {
    auto text = platform::ReadFile(file());
    auto doc = text ? ParseJson(*text) : Fail(text.error());
    return doc && doc->contains(HostPath(path));
  };
  for (const auto& c : platform::kDiskFaults) {
    SCOPED_TRACE(c.says);
    // The failure record lives outside LaunchStats; reporting a success first keeps failures of an
    // earlier case or test out of this count.
    ProcessSaveFailures().Saved(kLaunchStatsStore);
    fs::remove(file());
    LogCapture logs;
    platform::FaultyEnv env(dir_);
    // With no folder resolver given, the folder comes from env, which must outlive stats because
    // stats keeps a reference to it.
    LaunchStats stats(
        {}, [this] { return ++now_; }, env);
    ASSERT_TRUE(stats.RecordLaunch(HostPath("/first")));
    // The good save has to land before the fault is switched on, since its content is the baseline
    // for the comparison below.
    ASSERT_TRUE(Eventually([&] { return holds("/first"); }));
    const std::string before = platform::ReadFile(file()).value();

    env.Fail(c.fault);
    for (int failed = 1; failed <= 3; ++failed) {
      ASSERT_TRUE(stats.RecordLaunch(HostPath("/again")));
      // Waits for each failure before the next launch; requests made during a running save are
      // merged, and three launches could otherwise cause fewer than three failures.
      ASSERT_TRUE(Eventually([&] { return env.FailedWrites() >= failed; }));
    }
    EXPECT_EQ(platform::ReadFile(file()).value(), before);
    EXPECT_FALSE(fs::exists(dir_ / "launch_stats.json.tmp"));

    env.Fail(Fault::kNone);
    ASSERT_TRUE(stats.RecordLaunch(HostPath("/later")));
    ASSERT_TRUE(Eventually([&] { return holds("/later"); }));
    // The failed saves lost no launch: the counts stayed in memory and went out with the next
    // successful save.
    EXPECT_EQ(stats.Snapshot()[HostPath("/again")].Count, 3);
    auto lines = logs.Lines();
    auto starting = [&](std::string_view start) {
      return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
    };
    // The new file can be visible before the worker logs the recovery, so the log is polled
    // separately. The helper reads lines by reference and sees each refresh.
    ASSERT_TRUE(Eventually([&] {
      lines = logs.Lines();
      return starting("The launch statistics saved again after 3 failed saves: ") == 1;
    }));
    // Three saves failed, but only the first is reported; the recovery line gives the total.
    EXPECT_EQ(starting("Failed to persist launch stats: "), 1);
    auto told = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.starts_with("Failed to persist launch stats: "); });
    ASSERT_NE(told, lines.end());
    EXPECT_NE(told->find(c.says), std::string::npos) << *told;
  }
}

}  // namespace
}  // namespace quorvane::app
