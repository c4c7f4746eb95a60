#include "app/launching.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/search.h"
#include "app/testing/launch_recorder.h"
#include "common/path_text.h"
#include "common/testing/scratch_dir.h"

namespace quorvane::app {
namespace {
namespace fs = std::filesystem;

// Paths are UTF-8 whatever the system's code page: a program and a document in a
// folder named outside ASCII are found, and reach the desktop as they were named.
TEST(Launching, NamesOutsideAsciiAreFoundAndHandedOnAsNamed) {
  const ScratchDir tmp("qv-launching");
  const fs::path dir = tmp.Path() / PathFromUtf8("\xc3\x84rger \xe6\x96\x87");
  fs::create_directories(dir);
  // What the host's lookup takes for a program: an execute bit, or on Windows a PATHEXT extension.
  const fs::path tool = dir / (HostPathStyle().IsWindows() ? "tool.exe" : "tool");
  std::ofstream(tool) << "#!/bin/sh\n";
  fs::permissions(tool, fs::perms::owner_all);
  const fs::path notes = dir / PathFromUtf8("n\xc3\xb6tes.txt");
  std::ofstream(notes) << "x";
  const LookupEnv env{.style = HostPathStyle(),
                      .variable = [dir](const std::string& name) -> std::optional<std::string> {
                        if (name == "PATH") return PathToUtf8(dir);
                        if (name == "PATHEXT") return ".com;.exe";
                        return std::nullopt;
                      },
                      .home = ""};

  testing::LaunchRecorder r;
  for (Status st :
       {LaunchCommand("tool", {"a b"}, env, r.backend()), LaunchCommand(PathToUtf8(notes), {}, env, r.backend()),
        ShowFileProperties(PathToUtf8(notes), r.backend()), RunAsAdministrator(PathToUtf8(tool), r.backend())}) {
    EXPECT_TRUE(st.has_value()) << st.error().Text();
  }
  EXPECT_EQ(r.calls, (std::vector<std::string>{"start|" + PathToUtf8(tool) + "|a b", "open|" + PathToUtf8(notes),
                                               "properties|" + PathToUtf8(notes), "elevated|" + PathToUtf8(tool)}));
}

}  // namespace
}  // namespace quorvane::app
