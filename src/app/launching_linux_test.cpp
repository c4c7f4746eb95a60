/*
 * Tests how launch targets are sorted, checked and handed to the desktop, with real files in a
 * scratch folder as targets. Two tests pass a recording backend and compare its latest call,
 * written as text, or the error text. The test of hostile names uses the system backend instead:
 * it starts real programs that write down their argv and then reads that record back. The fixture
 * joins the two halves, because its PATH names the same bin folder that its recorder programs are
 * written to.
 */
#include "app/launching.h"
#include "platform/linux/argv_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/testing/launch_recorder.h"
#include "common/testing/scratch_dir.h"
#include "platform/fs.h"

namespace quorvane::app {
namespace {
namespace fs = std::filesystem;

class LaunchingTest : public ::testing::Test {
 protected:
  // The bin folder must exist before recorder() writes a program into it.
  void SetUp() override { fs::create_directories(dir_ / "bin"); }

  // A program that records its argv (its own path first) in bin/argv.rec.
  std::string recorder(const std::string& name) {
    fs::path p = dir_ / "bin" / name;
    // Programs made here share one record file, so a launch has to be read back with recorded()
    // before the next one starts.
    platform::testing::WriteArgvRecorder(p, dir_ / "bin" / "argv.rec", /*withProgramName=*/true);
    return p.string();
  }
  std::string file(const std::string& name, const std::string& data = "x") {
    fs::path p = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the data is written out
    // before the path is returned.
    std::ofstream(p) << data;
    return p.string();
  }
  LookupEnv env() const {
    std::string path = (dir_ / "bin").string();
    // The lambda keeps its own copy of the path because it outlives this function's local
    // variable. Variables other than PATH read as unset, and the empty home means the home folder
    // is unknown.
    return LookupEnv{.style = indexer::PathStyle::Posix(),
                     .variable = [path](const std::string& name) -> std::optional<std::string> {
                       if (name == "PATH") return path;
                       return std::nullopt;
                     },
                     .home = ""};
  }

  // The recorded argv, once the started program has written it; the record is
  // removed for the next launch.
  std::vector<std::string> recorded() {
    const fs::path rec = dir_ / "bin" / "argv.rec";
    // The started program runs on its own, so its record may not exist yet when the launch call
    // returns.
    std::vector<std::string> argv = platform::testing::WaitForRecordedArgv(rec);
    // A record left behind could be taken for the next launch's and hide a program that never
    // started.
    fs::remove(rec);
    return argv;
  }

  // Declared before dir_, which is initialised from it; members are initialised in declaration
  // order.
  ScratchDir tmp_{"qv-launching"};
  const fs::path dir_ = tmp_.Path();
};

// Each row's wanted text is the backend call, then the target and its arguments joined by "|". For
// example "  tool " with "-a" and "b c" gives "start|<bin>/tool|-a|b c": the name is trimmed and
// found through PATH, and the blank inside an argument survives. A document drops its arguments,
// while a desktop entry keeps them.
TEST_F(LaunchingTest, TargetsGoWhereTheyBelong) {
  std::string tool = recorder("tool");
  std::string doc = file("report 1.txt");
  std::string entry = file("editor.desktop", "[Desktop Entry]\n");
  testing::LaunchRecorder r;
  LaunchBackend b = r.backend();
  struct Case {
    std::string target;
    std::vector<std::string> args;
    std::string want;  // the recorded call, or the error text
  } cases[] = {
      {"  tool ", {"-a", "b c"}, "start|" + tool + "|-a|b c"},
      {tool, {}, "start|" + tool},
      {doc, {"ignored"}, "open|" + doc},
      {dir_.string(), {}, "open|" + dir_.string()},
      {entry, {"--new-window"}, "entry|" + entry + "|--new-window"},
      {"https://example.org/a?b=c&d", {}, "open|https://example.org/a?b=c&d"},
      {"mailto:someone@example.org", {}, "open|mailto:someone@example.org"},
      {"", {}, "command target is required"},
      {" \t\n", {}, "command target is required"},
      {"no-such-tool", {}, "failed to launch no-such-tool: program not found"},
      {"bin/tool", {}, "failed to launch bin/tool: program not found"},
      {(dir_ / "gone").string(), {}, "failed to launch " + (dir_ / "gone").string() + ": file does not exist"},
  };
  for (const Case& c : cases) {
    // Without this, a launch that reached no backend function would show the previous row's call
    // instead of "nothing".
    r.calls.clear();
    Status st = LaunchCommand(c.target, c.args, env(), b);
    std::string got = st ? (r.calls.empty() ? "nothing" : r.calls.back()) : st.error().Text();
    EXPECT_EQ(got, c.want) << c.target;
  }

  // Replaces one function of a copied backend to show that its error text is kept whole behind
  // "failed to launch" and the target.
  LaunchBackend failing = b;
  failing.start = [](const std::vector<std::string>&) -> Status { return Fail("start x: permission denied"); };
  Status st = LaunchCommand("tool", {}, env(), failing);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "failed to launch tool: start x: permission denied");
}

// The arguments hold shell syntax that would create the marker file if a shell parsed them. The
// recorded argv is compared element by element, so a split at the newline or a lost empty last
// argument fails as well.
TEST_F(LaunchingTest, HostileNamesArriveByteExact) {
  const std::string marker = (dir_ / "INJECTED").string();
  const std::vector<std::string> hostile = {
      "a & touch " + marker,
      "'; touch " + marker + "; '",
      "\"$(touch " + marker + ")\"",
      "`touch " + marker + "`",
      "line one\nline two",
      "-rf",
      "--option=value",
      "| touch " + marker,
      "%PATH% ${HOME} $HOME * ?",
      "back\\slash \\\" end",
      "",
  };
  // A file name cannot hold a slash, so these names use a relative INJECTED, looked for in the
  // working directory at the end.
  const std::vector<std::string> names = {
      "plain", "a&b", "it's", "semi;colon", "$(touch INJECTED)", "`touch INJECTED`", "new\nline", "-dash", "quote\"d"};
  LaunchBackend real = LaunchBackend::System();
  for (const std::string& name : names) {
    std::string program = recorder(name);
    // By absolute path and by PATH lookup.
    for (const std::string& target : {program, name}) {
      ASSERT_TRUE(LaunchCommand(target, hostile, env(), real).has_value()) << target;
      // The full path is expected first even when the target was the bare name.
      std::vector<std::string> want = {program};
      want.insert(want.end(), hostile.begin(), hostile.end());
      EXPECT_EQ(recorded(), want) << target;
    }
    fs::remove(program);
  }
  EXPECT_FALSE(fs::exists(marker)) << "a shell ran part of an argument";
  EXPECT_FALSE(fs::exists(fs::current_path() / "INJECTED")) << "a shell ran part of a program name";
}

// The error texts differ by origin: a missing file is reported alike by both functions, a backend
// failure of elevation gets a prefix naming the file, and one of the properties call passes
// through unchanged.
TEST_F(LaunchingTest, AdministratorAndProperties) {
  std::string tool = recorder("setup.EXE");
  std::string doc = file("it's & done.txt");
  std::string gone = (dir_ / "gone").string();
  testing::LaunchRecorder r;
  LaunchBackend b = r.backend();

  ASSERT_TRUE(RunAsAdministrator(tool, b).has_value());
  EXPECT_EQ(r.calls.back(), "elevated|" + tool);
  Status st = RunAsAdministrator(gone, b);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "file does not exist: " + gone);
  st = RunAsAdministrator(doc, b);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "cannot run " + doc + " as administrator: only executable files can be run elevated");
  LaunchBackend refusing = b;
  refusing.startElevated = [](const std::string&) -> Status { return Fail("start pkexec: program not found"); };
  st = RunAsAdministrator(tool, refusing);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "failed to run " + tool + " as administrator: start pkexec: program not found");

  ASSERT_TRUE(ShowFileProperties(doc, b).has_value());
  EXPECT_EQ(r.calls.back(), "properties|" + doc);
  ASSERT_TRUE(ShowFileProperties(dir_.string(), b).has_value());
  EXPECT_EQ(r.calls.back(), "properties|" + dir_.string());
  st = ShowFileProperties(gone, b);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "file does not exist: " + gone);
  refusing.showProperties = [](const std::string&) -> Status {
    return Fail("file properties: The name org.freedesktop.FileManager1 was not provided by any .service files");
  };
  st = ShowFileProperties(doc, refusing);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "file properties: The name org.freedesktop.FileManager1 was not provided by any .service files");
}

}  // namespace
}  // namespace quorvane::app
