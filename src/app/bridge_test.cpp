// The bridge's checks of arguments, before any method runs.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "common/testing/scratch_dir.h"

namespace quorvane::app {
namespace {
namespace fs = std::filesystem;

// A NUL anywhere in a string argument, nested or not, is refused with the number
// of the argument; the method never sees it (a path cut at the NUL would name
// another file than the one the checks saw).
TEST(Bridge, NulCharactersInStringArgumentsAreRefusedBeforeTheMethodRuns) {
  const ScratchDir tmp("qv-bridge");
  const fs::path dir = tmp.Path();
  Parts parts;
  parts.configDir = [dir]() -> Expected<fs::path> { return dir; };
  parts.homeDir = [dir]() -> Expected<fs::path> { return dir; };
  App app(std::move(parts));

  const std::string cut = std::string("/etc/hostname") + '\0' + ".txt";
  struct Case {
    const char* method;
    Json args;
    const char* want;
  };
  const Case cases[] = {
      {"GetFilePreview", Json::array({cut}), "GetFilePreview: argument 1 holds a NUL character"},
      {"RecordLaunch", Json::array({cut}), "RecordLaunch: argument 1 holds a NUL character"},
      {"ShowFileProperties", Json::array({cut}), "ShowFileProperties: argument 1 holds a NUL character"},
      {"SearchFiles", Json::array({std::string("a\0b", 3)}), "SearchFiles: argument 1 holds a NUL character"},
      {"LaunchCommand", Json::array({"/bin/true", Json::array({"ok", cut})}),
       "LaunchCommand: argument 2 holds a NUL character"},
      {"CheckQuickActionAvailability",
       Json::array({Json::array({Json::object({{"id", "x"}, {"paths", Json::array({cut})}})})}),
       "CheckQuickActionAvailability: argument 1 holds a NUL character"},
      {"CheckQuickActionAvailability", Json::array({Json::array({Json::object({{cut, "x"}})})}),
       "CheckQuickActionAvailability: argument 1 holds a NUL character"},
  };
  for (const Case& c : cases) {
    auto reply = app.Call(c.method, c.args);
    ASSERT_TRUE(reply.has_value()) << c.method;
    EXPECT_EQ(reply->dump(), OrderedJson({{"error", c.want}}).dump()) << c.method;
  }
}

}  // namespace
}  // namespace quorvane::app
