/*
 * Builds small folder trees in a scratch directory and resolves commands, paths and globs against
 * them in POSIX style, comparing the answers with the exact path strings the fixture helpers
 * returned. The lookup environment points ROOT, the home folder and both XDG variables into the
 * same tree, so rules written with %ROOT% or "~" stay inside it. Steps within a test depend on
 * their order: some expectations hold only because an entry has not been created yet. Two tests
 * also move the process's working folder and must put it back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "app/quick_actions.h"
#include "app/testing/lookup_env.h"
#include "common/testing/scratch_dir.h"

// Command and path resolution over a real folder tree the POSIX way: execute bits,
// ':'-separated PATH, flatpak exports and desktop entries.
namespace quorvane::app {
namespace {
namespace fs = std::filesystem;
using indexer::PathStyle;
using testing::tableEnv;

class QuickActionTree : public ::testing::Test {
 protected:
  // Parent folders come first because opening a stream does not create them. The mode is set
  // explicitly, so the umask cannot decide whether the execute bit is there.
  std::string file(const std::string& rel, bool executable = false) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, executable ? fs::perms(0755) : fs::perms(0644));
    return p.string();
  }
  std::string dir(const std::string& rel) {
    fs::create_directories(root_ / rel);
    return (root_ / rel).string();
  }
  // emplace keeps a key that is already present, so a test may pass its own ROOT or XDG values.
  // PATH is absent unless the test passes it.
  LookupEnv env(std::map<std::string, std::string> vars = {}) const {
    vars.emplace("ROOT", root_.string());
    vars.emplace("XDG_DATA_HOME", (root_ / "data").string());
    vars.emplace("XDG_DATA_DIRS", (root_ / "share").string());
    return tableEnv(PathStyle::Posix(), std::move(vars), (root_ / "home").string());
  }

  ScratchDir tmp_{"qv-quick"};
  // Initialised from tmp_, so it has to stay declared after it.
  const fs::path root_ = tmp_.Path();
};

TEST_F(QuickActionTree, PathsThenGlobsThenTargets) {
  dir("apps/tool");  // a folder named like the tool is no tool
  std::string second = file("apps/tool2");
  LookupEnv e = env();
  EXPECT_EQ(resolveQuickActionPath("x", {}, {"%ROOT%/apps/tool", "%ROOT%/apps/tool2"}, {}, e), second);

  // Several version folders: the first in name order that holds the file wins.
  dir("office/Office14");
  // Office14 exists but holds no soffice, so the expansion passes it by; Other holds the file but
  // does not match Office*.
  std::string v15 = file("office/Office15/soffice", true);
  file("office/Office16/soffice", true);
  file("office/Other/soffice", true);
  EXPECT_EQ(resolveQuickActionPath("x", {}, {}, {"%ROOT%/office/Office*/soffice"}, e), v15);
  // The class [56] leaves out Office14 by name, and both matches come back in ascending order.
  EXPECT_EQ(listGlobMatches((root_ / "office/Office1[56]/soffice").string(), PathStyle::Posix()),
            (std::vector<std::string>{v15, (root_ / "office/Office16/soffice").string()}));
  // "Office[" opens a class and never closes it: a malformed pattern gives an empty list, not an
  // error.
  EXPECT_TRUE(listGlobMatches((root_ / "office/Office[/soffice").string(), PathStyle::Posix()).empty());
  EXPECT_TRUE(listGlobMatches((root_ / "nowhere/*/soffice").string(), PathStyle::Posix()).empty());

  // A path already tried is not tried again as a match, and home paths work.
  std::string inHome = file("home/bin/tool", true);
  // "~/bin/missing" expands below the home folder and does not exist, so the glob stage decides
  // and "t*" finds tool.
  EXPECT_EQ(resolveQuickActionPath("x", {}, {"~/bin/missing"}, {"~/bin/t*"}, e), inHome);

  // Nothing among paths and globs: the command search decides.
  std::string onPath = file("bin/mytool", true);
  LookupEnv withPath = env({{"PATH", (root_ / "bin").string()}});
  // A malformed glob and one without matches do not end the search. Among the targets the blank
  // one is passed over, "absent" is not found, and " mytool " is found once its spaces are
  // trimmed.
  EXPECT_EQ(
      resolveQuickActionPath("x", {"  ", "absent", " mytool "}, {"%ROOT%/none"}, {"%ROOT%/[", "%ROOT%/z*"}, withPath),
      onPath);
  EXPECT_EQ(resolveQuickActionPath("x", {"absent"}, {"%ROOT%/none"}, {}, withPath), "");
}

TEST_F(QuickActionTree, GlobExpansionIsAbsoluteAndBounded) {
  // Makes 276 files, 20 above the limit. Zero padding to four digits makes name order equal number
  // order, so the last one kept must be f0255.
  for (size_t i = 0; i < kMaxGlobMatches + 20; ++i) file(fmt::format("many/f{:04}", i));
  std::string nested = file("a/b/c/d/e/tool");
  const PathStyle style = PathStyle::Posix();

  std::vector<std::string> many = listGlobMatches((root_ / "many/f*").string(), style);
  ASSERT_EQ(many.size(), kMaxGlobMatches);
  EXPECT_EQ(many.front(), (root_ / "many/f0000").string());
  EXPECT_EQ(many.back(), (root_ / fmt::format("many/f{:04}", kMaxGlobMatches - 1)).string());

  struct Case {
    std::string pattern;
    bool matches;
  };
  // The first two patterns both describe the path of nested, so only the limit on wild elements
  // tells them apart.
  const Case cases[] = {
      {(root_ / "a/*/*/*/*/tool").string(), true},   // four wild elements
      {(root_ / "*/*/*/*/*/tool").string(), false},  // five
      {(root_ / "a/b/c/d/e/t*").string(), true},
      {"many/f000*", false},  // relative: would depend on the working folder
      {"./many/f000*", false},
      {(root_ / std::string(kMaxGlobPatternBytes, 'x')).string() + "*", false},
  };
  fs::path before = fs::current_path();
  // From root_ the relative patterns would find real files if they were resolved against the
  // working folder; elsewhere their empty result would prove nothing.
  fs::current_path(root_);
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT: a failed ASSERT would leave the test before the working folder is
    // restored.
    EXPECT_EQ(!listGlobMatches(c.pattern, style).empty(), c.matches) << c.pattern.substr(0, 80);
  }
  fs::current_path(before);
  // The relative glob yields nothing, and the second is absolute once %ROOT% is replaced, so it
  // alone can find nested.
  EXPECT_EQ(resolveQuickActionPath("x", {}, {}, {"*/*/c/d/e/tool", "%ROOT%/a/*/c/*/e/tool"}, env()), nested);
}

TEST_F(QuickActionTree, CommandSearch) {
  file("bin1/tool");  // no execute bit
  std::string executable = file("bin2/tool", true);
  dir("bin3/tool");
  std::string cwdOnly = file("cwd/cwdtool", true);
  // PATH holds, in order, an empty entry, ".", a relative folder, bin3 where tool is a folder,
  // bin1 where it lacks the execute bit, and bin2. The slash after bin2 must not show up as a
  // double separator in the answer.
  LookupEnv e = env({{"PATH", ":.:cwd:" + (root_ / "bin3").string() + ":" + (root_ / "bin1").string() + ":" +
                                  (root_ / "bin2").string() + "/"}});
  EXPECT_EQ(lookupCommand("tool", e), executable);

  // Never the current folder, not even through "." or an empty PATH entry.
  fs::path before = fs::current_path();
  // Inside cwd both the empty entry and "." would lead to cwdtool.
  fs::current_path(root_ / "cwd");
  EXPECT_EQ(lookupCommand("cwdtool", e), "");
  EXPECT_EQ(lookupCommand("./cwdtool", e), "");
  fs::current_path(before);

  // A command given as an absolute path is checked as it is.
  EXPECT_EQ(lookupCommand(executable, e), executable);
  // An absolute path still needs the execute bit.
  EXPECT_EQ(lookupCommand((root_ / "bin1/tool").string(), e), "");

  // Flatpak's exported commands, then application entries of the XDG folders.
  std::string flatpak = file("data/flatpak/exports/bin/org.example.App", true);
  EXPECT_EQ(lookupCommand("org.example.App", e), flatpak);
  // A desktop entry counts without an execute bit, unlike a command.
  std::string entry = file("share/applications/editor.desktop");
  EXPECT_EQ(lookupCommand("editor", e), entry);
  // Created only now, so the lookup before it had to be answered from XDG_DATA_DIRS.
  std::string userEntry = file("data/applications/editor.desktop");
  EXPECT_EQ(lookupCommand("editor", e), userEntry) << "the user's own entries come first";
  EXPECT_EQ(lookupCommand("nothing-like-this", e), "");
}

TEST_F(QuickActionTree, AvailabilityAnswer) {
  std::string tool = file("bin/wt", true);
  LookupEnv e = env({{"PATH", (root_ / "bin").string()}});
  Json specs = Json::parse(R"([
    {"id":"terminal","targets":["wt"],"paths":[],"globPaths":[]},
    {"id":"missing","targets":["nope"]},
    {"id":"bare"}
  ])");
  auto answer = CheckQuickActionAvailabilityJson(specs, e);
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  // Comparing the dumped text also fixes the key order. The path is inserted unescaped, which
  // works as long as it holds no quote or backslash.
  EXPECT_EQ(answer->dump(), R"([{"id":"terminal","available":true,"resolvedPath":")" + tool +
                                R"("},{"id":"missing","available":false,"resolvedPath":""},)"
                                R"({"id":"bare","available":false,"resolvedPath":""}])");

  EXPECT_EQ(CheckQuickActionAvailabilityJson(Json::array(), e)->dump(), "[]");
  // One bad rule set refuses the whole list, although the first one is valid.
  auto bad = CheckQuickActionAvailabilityJson(Json::parse(R"([{"id":"a"},{"id":"b","paths":"x"}])"), e);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "quick action spec 2: paths must be a list of strings");
  EXPECT_FALSE(CheckQuickActionAvailabilityJson(Json::parse(R"([{"id":"a","targets":[1]}])"), e).has_value());
}

}  // namespace
}  // namespace quorvane::app
