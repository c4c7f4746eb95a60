// The search entry: ranked index search, or a directory listing for a typed path.

#include "app/search.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/app.h"
#include "common/log.h"
#include "common/path_text.h"
#include "common/utf8.h"
#include "indexer/icon_extractor.h"
#include "indexer/path_style.h"
#include "platform/fs.h"

namespace quorvane::app {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxListed = 100;

// Converts to 100-nanosecond ticks counted from the FILETIME epoch: one second after the Unix
// epoch gives 10000000 plus the offset.
std::int64_t fileTimeOf(fs::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  auto ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(sys.time_since_epoch());
  return ticks.count() + indexer::kUnixEpochAsFileTime;
}

// base, a separator and rest, cleaned: the way paths are joined when a typed path
// is tried below a folder (an absolute rest is appended, not substituted).
std::string joinPath(const std::string& base, std::string_view rest) {
  const indexer::PathStyle& style = HostPathStyle();
  std::string joined = base;
  if (!joined.empty() && !style.IsSeparator(joined.back())) joined.push_back(style.Separator());
  joined += rest;
  return style.Clean(joined);
}

// The error code overload keeps a missing or unreadable path from throwing; it simply counts as no
// directory.
bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(PathFromUtf8(path), ec));
}

}  // namespace

const indexer::PathStyle& HostPathStyle() { return indexer::PathStyle::Host(); }

// A drive prefix such as "C:\" is a path at once. Otherwise a colon after a plain word marks a
// query term, so "ext:a/b" is not a path, while "/a:b" and "a b:c/d" are, because a separator or
// blank comes before the colon.
bool isPathQuery(std::string_view query) {
  if (query.size() >= 3 && query[1] == ':' && (query[2] == '\\' || query[2] == '/')) return true;
  size_t colon = query.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    std::string_view before = query.substr(0, colon);
    if (before.find_first_of("/\\") == std::string_view::npos &&
        before.find_first_of(" \t\n") == std::string_view::npos) {
      return false;
    }
  }
  return query.find_first_of("/\\") != std::string_view::npos;
}

// Gives the longest start of the query within both bounds, as a view into the caller's text. It
// stops before the character that would break a bound, so no character is split. If the word limit
// were 2, "a b c" would give "a b " with its trailing blank.
std::string_view boundQuery(std::string_view query) {
  size_t end = 0;
  size_t words = 0;
  bool inWord = false;
  while (end < query.size()) {
    const Rune r = DecodeRune(query, end);
    if (end + r.length > kMaxQueryBytes) break;
    const bool space = IsSpaceRune(r.code);
    if (!space && !inWord && ++words > kMaxQueryWords) break;
    inWord = !space;
    end += r.length;
  }
  return query.substr(0, end);
}

std::vector<indexer::FileInfo> App::SearchFiles(std::string_view typed) {
  // Cut rather than refused: the result list has no place for an error, and only
  // pasted or hostile text ever reaches the bounds.
  const std::string_view query = boundQuery(typed);
  if (query.size() != typed.size()) {
    log::Printf("[search] query cut from {} to {} bytes", typed.size(), query.size());
  }
  if (!index_) return {};
  // Branches off before the lock is taken, because findMatchingPath takes indexUseMu_ itself.
  if (isPathQuery(query)) return searchByPath(query);
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  std::vector<indexer::FileInfo> results;
  {
    // Shared, so that searches can run side by side. The lock is held through the search because
    // none may run once the index is closed, and released before the launch data and icons are
    // filled in.
    SharedLock lock(indexUseMu_);
    if (indexClosed_) return {};
    results = index_->SmartSearch(query);
  }
  const auto searched = Clock::now();
  launchStats_.annotateLaunchMetadata(results, true);
  const auto annotated = Clock::now();
  if (parts_.icons) parts_.icons->FillIcons(results, iconcache::kMaxIconsPerSearch);
  // Its arguments are strings made on every keystroke's search: only when the line is written.
  if (log::DebugEnabled()) {
    log::Printf("[DEBUG] [search] {}: index {}, launches {}, icons {}, {} results", log::Quote(query),
                log::Duration(searched - started), log::Duration(annotated - searched),
                log::Duration(Clock::now() - annotated), results.size());
  }
  return results;
}

// The answer is built with the same icon store that GetIcons later reads by key.
OrderedJson App::SearchFilesAnswer(std::string_view query) { return SearchAnswer(SearchFiles(query), answerIcons_); }

OrderedJson App::GetIcons(const std::vector<std::string>& keys) { return answerIcons_.Find(keys); }

// Lists the typed folder, or the one findMatchingPath finds when the path does not exist. An
// existing path that is not a folder gives an empty list.
std::vector<indexer::FileInfo> App::searchByPath(std::string_view query) {
  std::string dir = HostPathStyle().Clean(query);
  std::error_code ec;
  if (!fs::exists(fs::status(PathFromUtf8(dir), ec))) {
    dir = findMatchingPath(dir);
    if (dir.empty()) return {};
  }
  if (!isDirectory(dir)) return {};

  std::vector<std::string> names;
  fs::directory_iterator it(PathFromUtf8(dir), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(PathToUtf8(it->path().filename()));
  // An error partway through also ends the loop, and the names read so far are discarded.
  if (ec) {
    log::Printf("Error reading directory {}: {}", dir, ec.message());
    return {};
  }
  // Sorted before the limit applies, so the entries kept are the first by byte order ("B" before
  // "a") and not whatever the file system returned first.
  std::sort(names.begin(), names.end());

  std::vector<indexer::FileInfo> out;
  for (const std::string& name : names) {
    if (out.size() >= kMaxListed) break;
    std::string path = joinPath(dir, name);
    const fs::path file = PathFromUtf8(path);
    std::error_code sec;
    fs::file_status st = fs::status(file, sec);  // follows links
    // Skips dangling links and entries deleted since the listing. They take no place in the limit:
    // 103 names with 3 dangling links still give 100 results.
    if (sec || !fs::exists(st)) continue;
    indexer::FileInfo f;
    f.Path = path;
    f.Name = name;
    f.IsDir = fs::is_directory(st);
    if (fs::is_regular_file(st)) {
      auto size = fs::file_size(file, sec);
      f.Size = sec ? 0 : static_cast<std::int64_t>(size);
    }
    // A successful call clears the error code, so a failed size does not also cost the time.
    auto mtime = fs::last_write_time(file, sec);
    f.ModTime = sec ? 0 : fileTimeOf(mtime);
    f.IconPath = indexer::GetFileExtensionIcon(name, f.IsDir);
    out.push_back(std::move(f));
  }
  if (parts_.icons) parts_.icons->FillIcons(out, kMaxListed);
  launchStats_.annotateLaunchMetadata(out, false);
  return out;
}

// Tries the path below the root, the home folder and three of its subfolders, then asks the index.
// With home /home/u, "work/app" is tried as /work/app, /home/u/work/app,
// /home/u/Documents/work/app and so on; the first existing folder wins.
std::string App::findMatchingPath(std::string_view cleaned) {
  std::vector<std::string> bases{HostPathStyle().Root()};
  auto home = parts_.homeDir ? parts_.homeDir() : platform::HomeDir();
  // An unknown home folder only shortens the list of bases.
  if (home && !home->empty()) {
    const std::string homeText = PathToUtf8(*home);
    bases.push_back(homeText);
    for (const char* sub : {"Documents", "Downloads", "Desktop"}) bases.push_back(joinPath(homeText, sub));
  }
  for (const std::string& base : bases) {
    std::string candidate = joinPath(base, cleaned);
    if (isDirectory(candidate)) return candidate;
  }
  if (index_) {
    SharedLock lock(indexUseMu_);
    if (!indexClosed_) {
      auto dirs = index_->FindDirectoriesByPartialPath(cleaned);
      // The index returns the shortest path first, so the front is the match nearest the root by
      // length.
      if (!dirs.empty()) return dirs.front().Path;
    }
  }
  return {};
}

}  // namespace quorvane::app
