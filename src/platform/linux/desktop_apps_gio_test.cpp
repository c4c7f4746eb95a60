// The installed applications over fixture data folders: what the desktop hides
// stays hidden, names come in the user's language, actions are entries of their
// own, the list follows the folders while it runs, and launches fill in field codes.
//
// GLib reads the data folders, the current desktop and the language once per
// process, so the suite sets them before its first GLib call; CTest runs every
// case in a process of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>

#include "common/eventually.h"
#include "common/testing/scoped_env.h"
#include "common/testing/scratch_dir.h"
#include "platform/desktop_apps.h"
#include "platform/fs.h"
#include "platform/linux/argv_recorder.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

class DesktopAppsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = std::make_unique<ScratchDir>("qv-desktop-apps");
    const fs::path dir = tmp_->Path();
    for (const char* sub : {"data/applications", "sys1/applications", "sys2/applications", "bin"}) {
      fs::create_directories(dir / sub);
    }
    env_.emplace_back("XDG_DATA_HOME", (dir / "data").string());
    env_.emplace_back("XDG_DATA_DIRS", (dir / "sys1").string() + ":" + (dir / "sys2").string());
    env_.emplace_back("XDG_CURRENT_DESKTOP", "QvTest");
    env_.emplace_back("LANGUAGE", "de_DE");
    env_.emplace_back("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    // Launches then start programs themselves instead of asking a session bus.
    env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    std::ofstream(dir / "bin" / "qv-present") << "#!/bin/sh\n";
    fs::permissions(dir / "bin" / "qv-present", fs::perms(0755));
  }
  static void TearDownTestSuite() {
    env_.clear();
    tmp_.reset();
  }

  static fs::path Dir() { return tmp_->Path(); }

  // Written whole, as a package manager does, so the list never sees half an entry.
  static fs::path Entry(const std::string& folder, const std::string& name, const std::string& body) {
    fs::path file = Dir() / folder / "applications" / name;
    EXPECT_TRUE(WriteFileAtomic(file, "[Desktop Entry]\nType=Application\n" + body, 0644).has_value());
    return file;
  }

  // The fixture's entries (ids starting with "qv-") as id or id#action.
  static std::vector<std::string> Ids(const std::vector<DesktopApp>& apps) {
    std::vector<std::string> out;
    for (const DesktopApp& a : apps) {
      if (a.ID.starts_with("qv-")) out.push_back(a.Action.empty() ? a.ID : a.ID + "#" + a.Action);
    }
    return out;
  }

  static const DesktopApp* Find(const std::vector<DesktopApp>& apps, const std::string& id,
                                const std::string& action = "") {
    auto it =
        std::find_if(apps.begin(), apps.end(), [&](const DesktopApp& a) { return a.ID == id && a.Action == action; });
    return it == apps.end() ? nullptr : &*it;
  }

  static std::unique_ptr<DesktopApps> Open(std::function<void()> onChange = {}) {
    auto apps = OpenDesktopApps(std::move(onChange));
    EXPECT_TRUE(apps.has_value()) << (apps ? "" : apps.error().Text());
    return apps ? std::move(*apps) : nullptr;
  }

  static inline std::unique_ptr<ScratchDir> tmp_;
  static inline std::list<ScopedEnv> env_;
};

TEST_F(DesktopAppsTest, ListsWhatTheDesktopShowsWithItsLocalisedTexts) {
  Entry("sys1", "qv-plain.desktop",
        "Name=Plain Tool\nName[de]=Einfaches Werkzeug\nGenericName=Tool\nGenericName[de]=Werkzeug\n"
        "Comment=Does plain things\nComment[de]=Macht einfache Dinge\nKeywords=alpha;beta;\nKeywords[de]=eins;zwei;\n"
        "Exec=qv-present --run %U\nActions=new-window;private;\n\n"
        "[Desktop Action new-window]\nName=New Window\nName[de]=Neues Fenster\nExec=qv-present --new\n\n"
        "[Desktop Action private]\nName=New Private Window\nExec=qv-present --private\n");
  struct Case {
    std::string file;
    std::string body;
  };
  // Each of these the desktop does not show.
  const std::vector<Case> hidden = {
      {"qv-nodisplay.desktop", "Name=No Display\nExec=qv-present\nNoDisplay=true\n"},
      {"qv-hidden.desktop", "Name=Hidden\nExec=qv-present\nHidden=true\n"},
      {"qv-elsewhere.desktop", "Name=Elsewhere\nExec=qv-present\nOnlyShowIn=OtherDesktop;\n"},
      {"qv-not-here.desktop", "Name=Not Here\nExec=qv-present\nNotShowIn=QvTest;\n"},
      {"qv-tryexec-missing.desktop", "Name=Missing\nExec=qv-present\nTryExec=qv-no-such-program\n"},
  };
  for (const Case& c : hidden) Entry("sys1", c.file, c.body);
  Entry("sys1", "qv-only-here.desktop", "Name=Only Here\nExec=qv-present\nOnlyShowIn=OtherDesktop;QvTest;\n");
  Entry("sys1", "qv-tryexec-found.desktop", "Name=Found\nExec=qv-present\nTryExec=qv-present\n");
  // The first folder that has an id decides; a Hidden copy in the user's own folder
  // removes the system's entry.
  Entry("sys1", "qv-twice.desktop", "Name=First Copy\nExec=qv-present\n");
  Entry("sys2", "qv-twice.desktop", "Name=Second Copy\nExec=qv-present\n");
  Entry("sys2", "qv-removed-by-user.desktop", "Name=Removed By User\nExec=qv-present\n");
  Entry("data", "qv-removed-by-user.desktop", "Name=Removed By User\nExec=qv-present\nHidden=true\n");

  auto list = Open();
  ASSERT_TRUE(list);
  // By name (Einfaches Werkzeug, First Copy, Found, Only Here), actions after their application.
  const std::vector<DesktopApp> apps = list->List();
  EXPECT_EQ(Ids(apps),
            (std::vector<std::string>{"qv-plain.desktop", "qv-plain.desktop#new-window", "qv-plain.desktop#private",
                                      "qv-twice.desktop", "qv-tryexec-found.desktop", "qv-only-here.desktop"}));

  const DesktopApp* plain = Find(apps, "qv-plain.desktop");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Name, "Einfaches Werkzeug");
  EXPECT_EQ(plain->GenericName, "Werkzeug");
  EXPECT_EQ(plain->Comment, "Macht einfache Dinge");
  EXPECT_EQ(plain->Keywords, (std::vector<std::string>{"eins", "zwei"}));
  EXPECT_EQ(plain->Executable, "qv-present");
  EXPECT_EQ(plain->File, (Dir() / "sys1" / "applications" / "qv-plain.desktop").string());
  const DesktopApp* window = Find(apps, "qv-plain.desktop", "new-window");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Name, "Neues Fenster");
  EXPECT_EQ(window->AppName, "Einfaches Werkzeug");
  EXPECT_EQ(window->File, plain->File);
  const DesktopApp* twice = Find(apps, "qv-twice.desktop");
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice->Name, "First Copy");
}

TEST_F(DesktopAppsTest, FollowsEntriesAddedChangedAndRemovedWhileRunning) {
  Entry("sys1", "qv-before.desktop", "Name=Before\nExec=qv-present\n");
  std::atomic<int> changes = 0;
  auto list = Open([&] { ++changes; });
  ASSERT_TRUE(list);
  ASSERT_EQ(Ids(list->List()), std::vector<std::string>{"qv-before.desktop"});

  fs::path added = Entry("data", "qv-added.desktop", "Name=Added Later\nExec=qv-present\n");
  ASSERT_TRUE(Eventually([&] { return Find(list->List(), "qv-added.desktop") != nullptr; }));
  EXPECT_GE(changes.load(), 1);

  Entry("data", "qv-added.desktop", "Name=Renamed\nExec=qv-present\n");
  ASSERT_TRUE(Eventually([&] {
    const auto apps = list->List();
    const DesktopApp* a = Find(apps, "qv-added.desktop");
    return a != nullptr && a->Name == "Renamed";
  }));

  const int seen = changes.load();
  fs::remove(added);
  ASSERT_TRUE(Eventually([&] { return Find(list->List(), "qv-added.desktop") == nullptr; }));
  EXPECT_GT(changes.load(), seen);
  EXPECT_EQ(Ids(list->List()), std::vector<std::string>{"qv-before.desktop"});
}

TEST_F(DesktopAppsTest, LaunchesFillInFieldCodesWithoutAShell) {
  const fs::path record = Dir() / "launch.rec";
  const fs::path program = Dir() / "bin" / "qv-recorder";
  testing::WriteArgvRecorder(program, record, /*withProgramName=*/false);
  const fs::path file =
      Entry("sys1", "qv-recorder.desktop",
            "Name=Recorder\nName[de]=Aufnahme\nIcon=qv-icon\nExec=" + program.string() +
                " --name %c --entry %k %i %U \"two words\" '$(touch pwned)' 100%%\nActions=second;\n\n"
                "[Desktop Action second]\nName=Second\nExec=" +
                program.string() + " --action %k\n");
  auto list = Open();
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->Launch("qv-recorder.desktop", "").has_value());
  EXPECT_EQ(testing::WaitForRecordedArgv(record),
            (std::vector<std::string>{"--name", "Aufnahme", "--entry", file.string(), "--icon", "qv-icon", "two words",
                                      "$(touch pwned)", "100%"}));
  EXPECT_FALSE(fs::exists(Dir() / "pwned"));

  fs::remove(record);
  ASSERT_TRUE(list->Launch("qv-recorder.desktop", "second").has_value());
  EXPECT_EQ(testing::WaitForRecordedArgv(record), (std::vector<std::string>{"--action", file.string()}));

  // Only what the list offers is started.
  Entry("sys1", "qv-hidden-recorder.desktop", "Name=Hidden\nNoDisplay=true\nExec=" + program.string() + "\n");
  EXPECT_FALSE(list->Launch("qv-hidden-recorder.desktop", "").has_value());
  EXPECT_FALSE(list->Launch("qv-recorder.desktop", "no-such-action").has_value());
  EXPECT_FALSE(list->Launch("qv-none.desktop", "").has_value());
}

TEST_F(DesktopAppsTest, TerminalEntriesRunInATerminal) {
  const fs::path record = Dir() / "terminal.rec";
  // The terminal the desktop finds on PATH records how it was asked to run the entry.
  testing::WriteArgvRecorder(Dir() / "bin" / "xterm", record, /*withProgramName=*/false);
  Entry("sys1", "qv-console.desktop", "Name=Console Tool\nTerminal=true\nExec=qv-present --console\n");
  auto list = Open();
  ASSERT_TRUE(list);
  ScopedEnv onlyOurs("PATH", (Dir() / "bin").string());
  ASSERT_TRUE(list->Launch("qv-console.desktop", "").has_value());
  const std::vector<std::string> argv = testing::WaitForRecordedArgv(record);
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(argv.front(), "-e");
  EXPECT_EQ(argv.back(), "--console");
}

}  // namespace
}  // namespace quorvane::platform
