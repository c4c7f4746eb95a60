/*
 * Runs StartProcess against real programs such as true, false, sleep and sh. It checks the
 * outcomes reported within the wait and that arguments reach the child unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/testing/scratch_dir.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(StartProcess, ReportsWhatHappenedWithinTheWait) {
  EXPECT_TRUE(StartProcess({"true"}, milliseconds(5000)).has_value());

  Status failed = StartProcess({"false"}, milliseconds(5000));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "false exited with status 1");

  Status missing = StartProcess({"qv-no-such-program"}, milliseconds(5000));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(ErrProgramNotFound));
  EXPECT_EQ(missing.error().Text(), "start qv-no-such-program: program not found");

  // A program still running after the wait is left to run.
  EXPECT_TRUE(StartProcess({"sleep", "1"}, milliseconds(1)).has_value());

  EXPECT_FALSE(StartProcess({}, milliseconds(1)).has_value());
  // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would be
  // just "a".
  EXPECT_FALSE(StartProcess({"echo", std::string("a\0b", 3)}, milliseconds(1)).has_value());
}

TEST(StartProcess, ArgumentsArriveWhole) {
  ScratchDir tmp("qv-process");
  const fs::path out = tmp.Path() / "args.txt";
  const std::string tricky = "a b;$(touch x) 'q' \"d\" & | * \\";
  // sh -c takes the first argument after the script as $0, so the second "sh" fills that place,
  // tricky becomes $1 and the output path $2.
  ASSERT_TRUE(StartProcess({"sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", tricky, out.string()}, milliseconds(5000))
                  .has_value());
  EXPECT_EQ(ReadFile(out).value(), tricky);
}

}  // namespace
}  // namespace quorvane::platform
