/*
 * Finds the file behind a quick action or a command name. JSON specs are parsed first; for each
 * spec the fixed paths are tried, then the glob patterns, then the command names, and the first
 * hit ends the search. Paths and patterns have variables and "~" expanded before use, while
 * command names go through PATH and, in POSIX style, on to package folders and desktop entries.
 * The path style and environment come in through LookupEnv, so the rules follow env.style rather
 * than the host; file checks still touch the real file system. An empty string means nothing was
 * found.
 */
#include "app/quick_actions.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "app/search.h"
#include "common/path_text.h"
#include "common/utf8.h"
#include "platform/fs.h"

namespace quorvane::app {
namespace {
namespace fs = std::filesystem;

// These two map ASCII letters alone, so the result does not depend on the locale and the bytes of
// multi-byte characters stay as they are.
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string mapped(std::string_view s, char (*f)(char)) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), f);
  return out;
}

// Keeps empty fields: "a;;b" gives "a", "", "b", and an empty input gives one empty string. The
// loop runs while start <= size so that a trailing separator yields its last empty field. Callers
// skip the empty fields themselves.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (size_t start = 0; start <= s.size();) {
    size_t end = std::min(s.find(sep, start), s.size());
    out.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// In Windows style "C:\x" and "\\server" are absolute, but "C:tools" and "\x" are not, since they
// depend on the current folder or drive.
bool isAbsolute(std::string_view path, const indexer::PathStyle& style) {
  if (!style.IsWindows()) return path.starts_with('/');
  if (path.size() >= 3 && path[1] == ':' && style.IsSeparator(path[2])) return true;
  return path.size() >= 2 && style.IsSeparator(path[0]) && style.IsSeparator(path[1]);
}

// Adds a separator unless dir already ends in one. An empty dir would give a path that starts with
// a separator, so callers rule that out first.
std::string join(std::string_view dir, std::string_view name, const indexer::PathStyle& style) {
  std::string out(dir);
  if (out.empty() || !style.IsSeparator(out.back())) out += style.Separator();
  out += name;
  return out;
}

// Code points of UTF-8 text. A byte that starts no valid sequence stands for itself
// above the Unicode range, so every input has a spelling, no byte is lost, and a
// stray byte never equals a character (0xC3 alone is not "\u00c3").
std::u32string codePoints(std::string_view s) {
  constexpr char32_t kStrayByte = 0x110000;
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const Rune r = DecodeRune(s, i);
    // The stray byte 0xC3 becomes 0x1100C3, while the character U+00C3 stays 0xC3.
    out.push_back(r.Invalid() ? kStrayByte + static_cast<unsigned char>(s[i]) : r.code);
    i += r.length;
  }
  return out;
}

// Matches the class starting after "[" at p; on return p is past its "]".
// nullopt when the class is malformed (unclosed, empty, dangling escape or range).
std::optional<bool> matchClass(const std::u32string& pat, size_t& p, char32_t c, bool escapes) {
  bool negated = false;
  if (p < pat.size() && (pat[p] == U'^' || pat[p] == U'!')) {
    negated = true;
    ++p;
  }
  bool matched = false;
  size_t ranges = 0;
  // Reads one class member and moves p past it, taking the character after a backslash literally
  // when escapes are on. Returns false when the pattern ends first.
  auto literal = [&](char32_t& out) -> bool {
    if (p >= pat.size()) return false;
    if (escapes && pat[p] == U'\\') {
      if (++p >= pat.size()) return false;
    }
    out = pat[p++];
    return true;
  };
  for (;;) {
    if (p >= pat.size()) return std::nullopt;
    if (pat[p] == U']' && ranges > 0) {
      ++p;
      break;
    }
    char32_t lo = 0, hi = 0;
    // An unescaped "-" cannot start a member; it has a meaning only between two ends of a range.
    if (pat[p] == U'-' || !literal(lo)) return std::nullopt;
    // A single character is a range with equal ends. For "[a-c]" lo is 'a' and hi becomes 'c', so
    // 'b' matches; a reversed range such as "[c-a]" is well formed but matches nothing.
    hi = lo;
    if (p < pat.size() && pat[p] == U'-') {
      ++p;
      if (p >= pat.size() || pat[p] == U']' || !literal(hi)) return std::nullopt;
    }
    // No early exit on a match: the rest of the class must still be checked and p moved past its
    // "]".
    if (lo <= c && c <= hi) matched = true;
    ++ranges;
  }
  return matched != negated;
}

// Every class and escape of the pattern is well formed.
bool wellFormed(const std::u32string& pat, bool escapes) {
  for (size_t p = 0; p < pat.size();) {
    if (pat[p] == U'[') {
      ++p;
      // The character passed is irrelevant here; whether a class is malformed depends on the
      // pattern alone.
      if (!matchClass(pat, p, 0, escapes)) return false;
    } else if (escapes && pat[p] == U'\\') {
      if (p + 1 >= pat.size()) return false;
      p += 2;
    } else {
      ++p;
    }
  }
  return true;
}

// A backslash counts in POSIX style because it is an escape there, so an element containing one
// has to go through the matcher. In Windows style it is a separator.
bool hasMeta(std::string_view s, const indexer::PathStyle& style) {
  return s.find_first_of(style.IsWindows() ? "*?[" : "*?[\\") != std::string_view::npos;
}

// Adds the matches of pattern to out until out holds `limit` paths.
void globInto(std::string_view pattern, const indexer::PathStyle& style, std::vector<std::string>& out, size_t limit) {
  size_t cut = pattern.size();
  while (cut > 0 && !style.IsSeparator(pattern[cut - 1])) --cut;
  std::string_view dirPart = pattern.substr(0, cut);
  std::string_view element = pattern.substr(cut);
  if (element.empty()) return;
  // The folder part without its trailing separator, unless it is the root itself.
  std::string dir(dirPart);
  // "C:\" keeps its separator, because "C:" alone would mean the current folder of that drive.
  while (dir.size() > 1 && style.IsSeparator(dir.back()) && !(style.IsWindows() && dir.size() == 3 && dir[1] == ':')) {
    dir.pop_back();
  }

  std::vector<std::string> dirs;
  if (hasMeta(dir, style)) {
    // The same limit applies to the folders found at each level, which also bounds how many are
    // listed next.
    globInto(dir, style, dirs, limit);
  } else {
    dirs.push_back(dir.empty() ? "." : dir);
  }
  for (const std::string& d : dirs) {
    if (out.size() >= limit) return;
    std::error_code ec;
    fs::directory_iterator it(PathFromUtf8(d), ec);
    // An entry that is no folder or cannot be read is skipped, so one such match does not end the
    // search.
    if (ec) continue;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = PathToUtf8(it->path().filename());
      // Names starting with a dot get no special treatment: "*" matches them too.
      if (matchWildcard(element, name, style).value_or(false)) names.push_back(std::move(name));
    }
    // Directory order is unspecified. Sorting makes the order, and which names survive the limit,
    // repeatable within a folder.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      if (out.size() >= limit) return;
      out.push_back(dir.empty() ? n : join(d, n, style));
    }
  }
}

// Follows symbolic links and accepts any of the three execute bits; it does not ask whether the
// current user may run the file. The regular-file test comes first because folders usually carry
// execute bits too.
bool isExecutableFile(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(PathFromUtf8(path), ec);
  if (ec || !fs::is_regular_file(st)) return false;
  constexpr fs::perms kExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return (st.permissions() & kExec) != fs::perms::none;
}

bool isRegularFile(const std::string& path) {
  std::error_code ec;
  // The error code needs no check: on failure the status returned is not that of a regular file.
  return fs::is_regular_file(fs::status(PathFromUtf8(path), ec));
}

// The candidates a folder offers for a command: the name itself in POSIX style;
// in Windows style the name as given when it has an extension, then with each
// PATHEXT extension appended.
std::vector<std::string> commandNames(std::string_view command, const LookupEnv& env) {
  if (!env.style.IsWindows()) return {std::string(command)};
  std::vector<std::string> names;
  if (!env.style.Extension(command).empty()) names.emplace_back(command);
  std::string exts = env.Get("PATHEXT").value_or("");
  // An unset or blank PATHEXT falls back to these four, so a bare name still has candidates.
  if (TrimASCIISpace(exts).empty()) exts = ".COM;.EXE;.BAT;.CMD";
  for (const std::string& e : split(exts, ';')) {
    std::string_view ext = TrimASCIISpace(e);
    if (ext.empty()) continue;
    // The dot is added when the list lacks it: "git" with ".EXE;CMD" gives "git.EXE" and
    // "git.CMD".
    names.push_back(std::string(command) + (ext.front() == '.' ? "" : ".") + std::string(ext));
  }
  return names;
}

// Folders form the outer loop, so an earlier folder wins whatever extension its file has; the
// order of extensions decides only within one folder.
std::string findIn(const std::vector<std::string>& dirs, std::string_view command, const LookupEnv& env) {
  std::vector<std::string> names = commandNames(command, env);
  for (const std::string& dir : dirs) {
    if (dir.empty() || !isAbsolute(dir, env.style)) continue;  // never the current folder
    for (const std::string& name : names) {
      std::string candidate = env.style.Clean(join(dir, name, env.style));
      // In Windows style the extension marks a program, so a regular file is enough; in POSIX
      // style an execute bit is required.
      bool hit = env.style.IsWindows() ? isRegularFile(candidate) : isExecutableFile(candidate);
      if (hit) return candidate;
    }
  }
  return "";
}

// Folders beside PATH where Linux desktops put commands and application entries.
std::string dataHome(const LookupEnv& env) {
  // A relative or unset value is ignored in favour of the folder under home. Without a home
  // either, the result is empty and callers leave out the per-user folders.
  std::string xdg = env.Get("XDG_DATA_HOME").value_or("");
  if (isAbsolute(xdg, env.style)) return xdg;
  return env.home.empty() ? "" : join(env.home, ".local/share", env.style);
}

std::vector<std::string> packageCommandDirs(const LookupEnv& env) {
  std::vector<std::string> dirs = {"/snap/bin"};
  if (std::string d = dataHome(env); !d.empty()) dirs.push_back(join(d, "flatpak/exports/bin", env.style));
  dirs.push_back("/var/lib/flatpak/exports/bin");
  return dirs;
}

// The user's own folders come first, so an entry there hides one of the same name from the system
// folders.
std::vector<std::string> applicationDirs(const LookupEnv& env) {
  std::vector<std::string> dirs;
  if (std::string d = dataHome(env); !d.empty()) {
    dirs.push_back(join(d, "applications", env.style));
    dirs.push_back(join(d, "flatpak/exports/share/applications", env.style));
  }
  std::string dataDirs = env.Get("XDG_DATA_DIRS").value_or("");
  if (TrimASCIISpace(dataDirs).empty()) dataDirs = "/usr/local/share:/usr/share";
  for (const std::string& d : split(dataDirs, ':')) {
    // Relative and empty fields are dropped, so the current folder is not searched.
    if (isAbsolute(d, env.style)) dirs.push_back(join(d, "applications", env.style));
  }
  dirs.push_back("/var/lib/flatpak/exports/share/applications");
  return dirs;
}

// Yields the path of the .desktop file itself, not of the program it names, so a regular file is
// enough and no execute bit is asked for.
std::string findDesktopEntry(std::string_view command, const LookupEnv& env) {
  std::string file = std::string(command) + ".desktop";
  for (const std::string& dir : applicationDirs(env)) {
    std::string candidate = env.style.Clean(join(dir, file, env.style));
    if (isRegularFile(candidate)) return candidate;
  }
  return "";
}

// A missing key and a null both mean an empty list; any other value that is not an array of
// strings fails the whole spec. Error texts count specs from 1, hence index + 1.
Expected<std::vector<std::string>> stringList(const Json& spec, const char* key, size_t index) {
  std::vector<std::string> out;
  auto it = spec.find(key);
  if (it == spec.end() || it->is_null()) return out;
  auto bad = [&] { return Fail(fmt::format("quick action spec {}: {} must be a list of strings", index + 1, key)); };
  if (!it->is_array()) return bad();
  for (const Json& v : *it) {
    if (!v.is_string()) return bad();
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

LookupEnv LookupEnv::FromProcess() {
  LookupEnv env{.style = HostPathStyle(),
                .variable = [](const std::string& name) -> std::optional<std::string> {
                  const char* v = std::getenv(name.c_str());
                  // A variable that is unset gives nullopt, one set to nothing gives an empty
                  // string; expandEnvPath treats the second as found.
                  if (v == nullptr) return std::nullopt;
                  return std::string(v);
                },
                .home = ""};
  // Without a home folder the field stays empty, which turns off "~" expansion and the per-user
  // data folders that derive from it.
  if (auto home = platform::HomeDir()) env.home = home->string();
  return env;
}

std::optional<std::string> LookupEnv::Get(const std::string& name) const {
  return variable ? variable(name) : std::nullopt;
}

void to_json(OrderedJson& j, const QuickActionAvailability& a) {
  j = OrderedJson{{"id", a.ID}, {"available", a.Available}, {"resolvedPath", a.ResolvedPath}};
}

// Follows links, so a dangling one does not count. Anything but a folder passes, which is wider
// than isRegularFile.
bool fileExists(std::string_view path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::file_status st = fs::status(PathFromUtf8(path), ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// Replaces %NAME% references from left to right, then a leading "~", then cleans the path.
// Inserted values are not scanned again, so a "%" inside a value stays. A reference to an unknown
// variable disappears from the text.
std::string expandEnvPath(std::string_view text, const LookupEnv& env) {
  if (text.empty()) return "";
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('%', i);
    size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    // A "%" without a partner is ordinary text: "50%" stays as written.
    if (close == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, open - i);
    if (close == open + 1) {  // "%%" names nothing: the first "%" stays, the second may open a reference
      out += '%';
      // "%%HOME%" therefore gives "%" followed by the value of HOME.
      i = open + 1;
      continue;
    }
    std::string name(TrimASCIISpace(text.substr(open + 1, close - open - 1)));
    if (!name.empty()) {
      // The spelling as written wins; upper and lower case are tried after it, for environments
      // whose names are case-sensitive.
      for (const std::string& candidate : {name, mapped(name, asciiUpper), mapped(name, asciiLower)}) {
        if (auto value = env.Get(candidate)) {
          out += *value;
          break;
        }
      }
    }
    i = close + 1;
  }
  // Tested after the variables, so the "~" may also come from a value. With home "/home/u",
  // "~/bin" is joined to "/home/u//bin" before Clean.
  if (out.starts_with('~') && !env.home.empty()) out = join(env.home, std::string_view(out).substr(1), env.style);
  return env.style.Clean(out);
}

// Matches the whole name against one path element without recursion. It remembers the last "*"
// and, on a mismatch, lets that star take one more character. For "a*c" and "abcc" the star first
// takes nothing, then "b", then "bc", where the final "c" fits. Going back to the last star is
// enough, since an earlier one could not allow more. nullopt means a malformed pattern, as opposed
// to a name that does not match.
std::optional<bool> matchWildcard(std::string_view pattern, std::string_view name, const indexer::PathStyle& style) {
  const bool escapes = !style.IsWindows();
  const std::u32string pat = codePoints(pattern);
  const std::u32string str = codePoints(name);
  // Checked up front, so the loop below can dereference matchClass and read past a backslash
  // without testing for the end of the pattern.
  if (!wellFormed(pat, escapes)) return std::nullopt;
  size_t p = 0, n = 0;
  size_t starP = std::u32string::npos, starN = 0;
  while (n < str.size()) {
    if (p < pat.size()) {
      char32_t c = pat[p];
      if (c == U'*') {
        starP = p++;
        starN = n;
        continue;
      }
      if (c == U'?') {
        ++p;
        ++n;
        continue;
      }
      if (c == U'[') {
        size_t q = p + 1;
        if (*matchClass(pat, q, str[n], escapes)) {
          p = q;
          ++n;
          continue;
        }
      } else {
        size_t q = p;
        if (escapes && c == U'\\') c = pat[++q];
        if (c == str[n]) {
          p = q + 1;
          ++n;
          continue;
        }
      }
    }
    // No star to fall back on, so the mismatch is final.
    if (starP == std::u32string::npos) return false;
    p = starP + 1;
    n = ++starN;
  }
  while (p < pat.size() && pat[p] == U'*') ++p;
  // What remains of the pattern after trailing stars would need characters the name no longer has.
  return p == pat.size();
}

// Refuses patterns that are empty, overlong or relative, and answers an empty list for them, as it
// does when nothing matches.
std::vector<std::string> listGlobMatches(std::string_view pattern, const indexer::PathStyle& style) {
  std::vector<std::string> out;
  if (pattern.empty() || pattern.size() > kMaxGlobPatternBytes || !isAbsolute(pattern, style)) return out;
  size_t wild = 0;
  for (size_t at = 0; at < pattern.size();) {
    size_t end = at;
    while (end < pattern.size() && !style.IsSeparator(pattern[end])) ++end;
    if (hasMeta(pattern.substr(at, end - at), style)) ++wild;
    at = end + 1;
  }
  if (wild > kMaxGlobWildElements) return out;
  if (!hasMeta(pattern, style)) {
    std::error_code ec;
    // The link itself is looked at, so a dangling one is listed here; resolveQuickActionPath then
    // rejects it through fileExists.
    if (fs::exists(fs::symlink_status(PathFromUtf8(pattern), ec))) out.emplace_back(pattern);
    return out;
  }
  globInto(pattern, style, out, kMaxGlobMatches);
  return out;
}

// A command with a separator is a path and is not searched for; a plain name goes through PATH. In
// Windows style a ":" also marks a path, so "C:tool" is refused as relative instead of being
// looked up.
std::string lookupCommand(std::string_view command, const LookupEnv& env) {
  if (command.empty()) return "";
  bool hasSeparator = std::any_of(command.begin(), command.end(), [&](char c) { return env.style.IsSeparator(c); }) ||
                      (env.style.IsWindows() && command.find(':') != std::string_view::npos);
  if (hasSeparator) {
    if (!isAbsolute(command, env.style)) return "";
    std::string path = env.style.Clean(command);
    if (!env.style.IsWindows()) return isExecutableFile(path) ? path : "";
    for (const std::string& name : commandNames(path, env)) {
      if (isRegularFile(name)) return name;
    }
    return "";
  }
  std::vector<std::string> dirs = split(env.Get("PATH").value_or(""), env.style.IsWindows() ? ';' : ':');
  if (std::string hit = findIn(dirs, command, env); !hit.empty()) return hit;
  // The folders that follow are Linux locations, so the Windows search ends here.
  if (env.style.IsWindows()) return "";
  if (std::string hit = findIn(packageCommandDirs(env), command, env); !hit.empty()) return hit;
  // Last resort, after no runnable file was found.
  return findDesktopEntry(command, env);
}

std::string resolveQuickActionPath(std::string_view /*id*/, const std::vector<std::string>& targets,
                                   const std::vector<std::string>& paths, const std::vector<std::string>& globPaths,
                                   const LookupEnv& env) {
  std::set<std::string> seen;
  for (const std::string& p : paths) {
    std::string expanded = expandEnvPath(p, env);
    if (expanded.empty()) continue;
    // Recorded even when the file is missing, so a glob match with the same spelling is not
    // checked a second time.
    seen.insert(expanded);
    if (fileExists(expanded)) return expanded;
  }
  for (const std::string& g : globPaths) {
    std::string expanded = expandEnvPath(g, env);
    if (expanded.empty()) continue;
    for (std::string& match : listGlobMatches(expanded, env.style)) {
      // insert reports false for a path already tried, here or among the fixed paths.
      if (match.empty() || !seen.insert(match).second) continue;
      if (fileExists(match)) return match;
    }
  }
  for (const std::string& t : targets) {
    std::string_view target = TrimASCIISpace(t);
    if (target.empty()) continue;
    if (std::string found = lookupCommand(target, env); !found.empty()) return found;
  }
  return "";
}

// Stops at the first bad spec and returns its error without the specs parsed so far. A null list
// counts as empty, and a missing or null id leaves ID empty.
Expected<std::vector<QuickActionSpec>> ParseQuickActionSpecs(const Json& specs) {
  std::vector<QuickActionSpec> out;
  if (specs.is_null()) return out;
  if (!specs.is_array()) return Fail("quick action specs must be a list");
  for (size_t i = 0; i < specs.size(); ++i) {
    const Json& s = specs[i];
    if (!s.is_object()) return Fail(fmt::format("quick action spec {}: must be an object", i + 1));
    QuickActionSpec spec;
    if (auto id = s.find("id"); id != s.end() && !id->is_null()) {
      if (!id->is_string()) return Fail(fmt::format("quick action spec {}: id must be a string", i + 1));
      spec.ID = id->get<std::string>();
    }
    auto targets = stringList(s, "targets", i);
    if (!targets) return std::unexpected(targets.error());
    auto paths = stringList(s, "paths", i);
    if (!paths) return std::unexpected(paths.error());
    auto globs = stringList(s, "globPaths", i);
    if (!globs) return std::unexpected(globs.error());
    spec.Targets = std::move(*targets);
    spec.Paths = std::move(*paths);
    spec.GlobPaths = std::move(*globs);
    out.push_back(std::move(spec));
  }
  return out;
}

// Gives one result per spec in the order of the input, including those not found, so callers can
// pair them by position.
std::vector<QuickActionAvailability> CheckQuickActionAvailability(const std::vector<QuickActionSpec>& specs,
                                                                  const LookupEnv& env) {
  std::vector<QuickActionAvailability> out;
  out.reserve(specs.size());
  for (const QuickActionSpec& s : specs) {
    std::string path = resolveQuickActionPath(s.ID, s.Targets, s.Paths, s.GlobPaths, env);
    // Braced initializers are evaluated in order, so path is tested for empty before it is moved
    // from.
    out.push_back({.ID = s.ID, .Available = !path.empty(), .ResolvedPath = std::move(path)});
  }
  return out;
}

Expected<OrderedJson> CheckQuickActionAvailabilityJson(const Json& specs, const LookupEnv& env) {
  auto parsed = ParseQuickActionSpecs(specs);
  if (!parsed) return std::unexpected(parsed.error());
  // Created as an array so that an empty list is answered as [] and not as null.
  OrderedJson out = OrderedJson::array();
  for (const QuickActionAvailability& a : CheckQuickActionAvailability(*parsed, env)) out.push_back(a);
  return out;
}

}  // namespace quorvane::app
