#pragma once
// Test support: a launch backend that records what it was asked to do, one line per
// call ("start|<argv...>", "open|<target>", "entry|<file>|<args...>",
// "elevated|<path>", "properties|<path>").

#include <string>
#include <string_view>
#include <vector>

#include "app/launching.h"

namespace quorvane::app::testing {

struct LaunchRecorder {
  std::vector<std::string> calls;
  LaunchBackend backend() {
    auto note = [this](std::string what) {
      calls.push_back(std::move(what));
      return Status{};
    };
    auto joined = [](const std::vector<std::string>& v) {
      std::string s;
      for (const std::string& a : v) s += "|" + a;
      return s;
    };
    return LaunchBackend{
        .start = [=](const std::vector<std::string>& argv) { return note("start" + joined(argv)); },
        .open = [=](std::string_view t) { return note("open|" + std::string(t)); },
        .launchEntry = [=](const std::string& f,
                           const std::vector<std::string>& args) { return note("entry|" + f + joined(args)); },
        .startElevated = [=](const std::string& p) { return note("elevated|" + p); },
        .showProperties = [=](const std::string& p) { return note("properties|" + p); },
    };
  }
};

}  // namespace quorvane::app::testing
