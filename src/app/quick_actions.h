#pragma once
// Quick-action resolution: the page sends, per catalogue entry, the command names,
// candidate paths and wildcard patterns that detect the tool; each entry resolves
// to the first existing file (or command found) or to nothing. Stateless apart from
// the file system it probes.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "indexer/path_style.h"

namespace quorvane::app {

// Where names are looked up: the path style, the environment variables and the
// home folder. Tests build one from a table; the launcher uses FromProcess.
struct LookupEnv {
  indexer::PathStyle style = indexer::PathStyle::Posix();
  // The value of an environment variable, nullopt when it is not set.
  std::function<std::optional<std::string>(const std::string& name)> variable;
  std::string home;  // the user's home folder, empty when unknown

  // The host's style, the process environment and the user's home folder.
  static LookupEnv FromProcess();
  std::optional<std::string> Get(const std::string& name) const;
};

// One detection rule set of the page ("id", "targets", "paths", "globPaths").
struct QuickActionSpec {
  std::string ID;
  std::vector<std::string> Targets;
  std::vector<std::string> Paths;
  std::vector<std::string> GlobPaths;
};

// The answer per rule set: {"id", "available", "resolvedPath"}.
struct QuickActionAvailability {
  std::string ID;
  bool Available = false;
  std::string ResolvedPath;
};
void to_json(OrderedJson& j, const QuickActionAvailability& a);

// True when `path` names an existing entry that is not a directory (symbolic links
// followed); an empty path or any error gives false.
bool fileExists(std::string_view path);

// Replaces every %NAME% by the variable's value (the trimmed name as written, then
// upper-case, then lower-case; unset or blank names give nothing), joins a leading
// "~" with the home folder when it is known, and cleans the result lexically in the
// env's style. An empty text stays empty; otherwise an empty result is ".".
std::string expandEnvPath(std::string_view text, const LookupEnv& env);

// Whether `name` (one path element) matches the wildcard `pattern`: "*" any run of
// characters, "?" one character, "[...]" a class ("[^...]" or "[!...]" negated,
// "a-z" ranges); "\" escapes the next character in POSIX style. nullopt when the
// pattern is malformed.
std::optional<bool> matchWildcard(std::string_view pattern, std::string_view name, const indexer::PathStyle& style);

// Bounds of one wildcard expansion: the page's rules need two or three wild
// elements and a handful of matches; more would let one call walk the disk.
inline constexpr size_t kMaxGlobPatternBytes = 4096;
inline constexpr size_t kMaxGlobWildElements = 4;
inline constexpr size_t kMaxGlobMatches = 256;

// Every existing path that matches `pattern`, each element matched on its own, in
// ascending name order per folder, at most the first kMaxGlobMatches. Unreadable
// folders, malformed patterns, relative patterns (they would depend on the working
// folder), patterns longer than kMaxGlobPatternBytes and patterns with more than
// kMaxGlobWildElements elements holding wildcards give no matches.
std::vector<std::string> listGlobMatches(std::string_view pattern, const indexer::PathStyle& style);

// Looks `command` up the way a shell would, never in the current folder: each
// absolute folder of PATH (with the PATHEXT extensions in Windows style; only files
// with an execute bit in POSIX style). In POSIX style the Snap and Flatpak command
// folders follow, then "<command>.desktop" in the XDG application folders. A
// command holding a separator is taken as a path and must be absolute. Gives the
// full path found, or empty text.
std::string lookupCommand(std::string_view command, const LookupEnv& env);

// The first of: an existing file among the expanded `paths`; an existing file
// among the matches of the expanded `globPaths` (paths already tried are skipped);
// a command of `targets` found by lookupCommand. Empty text when none. The id only
// names the rule set.
std::string resolveQuickActionPath(std::string_view id, const std::vector<std::string>& targets,
                                   const std::vector<std::string>& paths, const std::vector<std::string>& globPaths,
                                   const LookupEnv& env);

// The page's list of rule sets in, one availability per rule set out, in order.
// A rule set that is not an object, or a field of the wrong type, is refused with
// "quick action spec <n>: ..." (n counted from 1); missing fields are empty.
Expected<std::vector<QuickActionSpec>> ParseQuickActionSpecs(const Json& specs);
std::vector<QuickActionAvailability> CheckQuickActionAvailability(const std::vector<QuickActionSpec>& specs,
                                                                  const LookupEnv& env);
// Both in one: what the bound method answers (a JSON list).
Expected<OrderedJson> CheckQuickActionAvailabilityJson(const Json& specs, const LookupEnv& env);

}  // namespace quorvane::app
