#pragma once
// Test support: a command-lookup environment whose variables come from a table.

#include <map>
#include <optional>
#include <string>

#include "app/quick_actions.h"

namespace quorvane::app::testing {

inline LookupEnv tableEnv(indexer::PathStyle style, std::map<std::string, std::string> vars, std::string home) {
  return LookupEnv{.style = style,
                   .variable = [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
                     auto it = vars.find(name);
                     if (it == vars.end()) return std::nullopt;
                     return it->second;
                   },
                   .home = std::move(home)};
}

}  // namespace quorvane::app::testing
