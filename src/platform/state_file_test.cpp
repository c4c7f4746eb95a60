#include "platform/state_file.h"

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "common/testing/log_capture.h"
#include "common/testing/scratch_dir.h"
#include "platform/fs.h"
#include "platform/testing/faulty_env.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

// An unreadable file is moved aside before its store may write over it. A rename the
// disk refuses leaves the file where it is, and the store must not replace it; one
// whose folder sync fails has happened all the same and freed the name.
TEST(LoadStateFile, AnUnreadableFileIsSetAsideOnlyWhereTheRenameHappened) {
  using Fault = FaultyEnv::Fault;
  using Outcome = StateFileLoad::Outcome;
  const struct {
    Fault fault;
    Outcome outcome;
    const char* logged;  // the start of the one line logged
  } cases[] = {
      {Fault::kNone, Outcome::kSetAside, "Warning: kept unreadable notes file as "},
      {Fault::kDiskFull, Outcome::kLeftInPlace, "⚠ Unreadable notes file "},
      {Fault::kSyncFails, Outcome::kSetAside, "Warning: kept unreadable notes file as "},
  };
  ScratchDir tmp("qv-state-file");
  const fs::path file = tmp.Path() / "notes.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    fs::remove(UnreadablePath(file));
    ASSERT_TRUE(WriteFileAtomic(file, "{not json"));
    FaultyEnv env(tmp.Path());
    env.Fail(c.fault);
    LogCapture logs;
    StateFileLoad load = LoadStateFile(
        file, "notes", [](std::string_view) -> Expected<std::size_t> { return Fail("invalid JSON"); }, env);

    EXPECT_EQ(load.outcome, c.outcome);
    ASSERT_TRUE(load.error.has_value());
    EXPECT_EQ(load.error->Text(), "invalid JSON");
    EXPECT_EQ(load.MayReplace(), c.outcome == Outcome::kSetAside);
    const fs::path holder = c.outcome == Outcome::kSetAside ? UnreadablePath(file) : file;
    EXPECT_EQ(ReadFile(holder).value(), "{not json") << PathToUtf8(holder);
    EXPECT_NE(fs::exists(file), fs::exists(UnreadablePath(file))) << "one copy, under one name";
    auto lines = logs.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(c.logged)) << lines[0];
  }
}

}  // namespace
}  // namespace quorvane::platform
