#pragma once
// Test records for the index: hand-written trees and random ones that mix every
// odd case the index must hand back unchanged (empty slots, paths that do not
// follow the parent chain, shared references, case twins, extras).

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "indexer/icon_extractor.h"
#include "indexer/path_style.h"
#include "indexer/types.h"

namespace quorvane::indexer::testing {

inline std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Builds records from paths below the style's root; parents are created as
// directories on the way. References count up from 100; a top-level record's
// parent is `rootReference`.
class TreeBuilder {
 public:
  explicit TreeBuilder(PathStyle style, std::uint64_t rootReference = 5)
      : style_(std::move(style)), rootReference_(rootReference) {}

  // Adds the record for a path given relative to the root, with "/" between names.
  FileInfo& Add(const std::string& relative, bool isDir = false) {
    std::string parentPath = style_.Root();
    std::uint64_t parent = rootReference_;
    size_t start = 0;
    while (true) {
      const size_t slash = relative.find('/', start);
      const std::string name = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      const std::string path = (parent == rootReference_ ? style_.Root() : parentPath + style_.Separator()) + name;
      const bool last = slash == std::string::npos;
      auto it = refs_.find(path);
      if (it == refs_.end() || last) {
        FileInfo f;
        f.Path = path;
        f.Name = name;
        f.IsDir = last ? isDir : true;
        f.Attributes = f.IsDir ? kAttributeDirectory : 0;
        f.IconPath = GetFileExtensionIcon(name, f.IsDir);
        f.FileReference = next_++;
        f.ParentReference = parent;
        refs_[path] = f.FileReference;
        files_.push_back(f);
        if (last) return files_.back();
        parent = f.FileReference;
      } else {
        parent = it->second;
      }
      parentPath = path;
      start = slash + 1;
    }
  }

  std::vector<FileInfo>& Files() { return files_; }

 private:
  PathStyle style_;
  std::uint64_t rootReference_;
  std::uint64_t next_ = 100;
  std::map<std::string, std::uint64_t> refs_;
  std::vector<FileInfo> files_;
};

// A random volume of about n records.
inline std::vector<FileInfo> RandomTree(const PathStyle& style, size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  const std::vector<std::string> words = {"Report",   "report-2024", "MyReport",  "Visual Studio Code",
                                          "viewer",   "Setup",       "setup-old", "README",
                                          "notes",    "alpha_beta",  "Übersicht", "日本語",
                                          "data",     "config",      "Main",      "index",
                                          "Projects", "x",           "ab",        "abc",
                                          "Reviewer", "old viewer",  "İstanbul",  "q1 budget",
                                          "ĀBC",      "file",        "Résumé",    "Straße",
                                          "invoice",  "naïve café",  "Œuvre",     "ﬁnal",
                                          "cafe"};
  const std::vector<std::string> extensions = {
      ".exe",     ".pdf",
      ".docx",    ".lnk",
      ".desktop", ".txt",
      ".tar.gz",  ".md",
      "",         "",
      ".JS",      ".Exe",
      ".",        ".extension-longer-than-sixty-four-bytes-so-that-it-is-not-interned-anywhere-at-all"};
  const std::vector<std::string> recent =
      style.IsWindows()
          ? std::vector<std::string>{"Users", "Ann", "AppData", "Roaming", "Microsoft", "Windows", "Recent"}
          : std::vector<std::string>{"home", "ann", ".local", "share", "RecentDocuments"};
  std::vector<FileInfo> files;
  std::vector<size_t> dirs;  // positions of directory records
  std::uint64_t nextRef = 100;
  const std::int64_t now = UnixNow();
  auto add = [&](const FileInfo* parent, std::string name, bool isDir) {
    FileInfo f;
    f.Name = std::move(name);
    f.Path = parent == nullptr ? style.Root() + f.Name : parent->Path + style.Separator() + f.Name;
    f.IsDir = isDir;
    f.FileReference = nextRef++;
    f.ParentReference = parent == nullptr ? 5 : parent->FileReference;
    f.Attributes = isDir ? kAttributeDirectory : (chance(20) ? kAttributeExecutable : 0);
    f.IconPath = GetFileExtensionIcon(f.Name, isDir);
    // Half-hour offsets keep ages clear of the whole-day recency boundaries.
    if (chance(70)) f.ModTime = FileTimeFromUnix(now - static_cast<std::int64_t>(rng() % (24 * 60)) * 3600 + 1800);
    files.push_back(std::move(f));
    if (isDir) dirs.push_back(files.size() - 1);
  };
  files.reserve(n + 64);
  const FileInfo* parent = nullptr;
  for (const std::string& name : recent) {
    add(parent, name, true);
    parent = &files.back();
  }
  while (files.size() < n) {
    const FileInfo* p = dirs.empty() || chance(3) ? nullptr : &files[dirs[rng() % dirs.size()]];
    std::string name = words[rng() % words.size()];
    if (chance(40)) name += (chance(50) ? "_" : " ") + words[rng() % words.size()];
    if (chance(30)) name += std::to_string(rng() % 100);
    const bool isDir = chance(15);
    if (!isDir) name += chance(5) ? ".rare" : extensions[rng() % extensions.size()];
    if (chance(5)) name = std::string(25, 'z') + name;  // long names and paths
    add(p, name, isDir);
  }
  // The odd ones.
  for (size_t i = recent.size(); i < files.size(); ++i) {
    FileInfo& f = files[i];
    if (chance(1))
      f = FileInfo{};  // an empty slot (its children keep their paths)
    else if (chance(1))
      f.Path = style.Root() + "elsewhere" + style.Separator() + f.Name;
    else if (chance(1))
      f.FileReference = files[rng() % i].FileReference;  // a shared reference
    else if (chance(1))
      f.Size = static_cast<std::int64_t>(rng() % 5000);
    else if (chance(1))
      f.IconPath = "custom";
    else if (chance(1)) {
      f.LaunchCount = 3;
      f.IconData = "data:image/png;base64,AA==";
    }
  }
  // Case twins: on Windows they share one path key.
  for (int i = 0; i < 8; ++i) {
    FileInfo twin = files[recent.size() + rng() % (files.size() - recent.size())];
    if (twin.Path.empty()) continue;
    for (char& c : twin.Name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    twin.Path = twin.Path.substr(0, twin.Path.size() - twin.Name.size()) + twin.Name;
    twin.FileReference = nextRef++;
    files.push_back(twin);
  }
  return files;
}

}  // namespace quorvane::indexer::testing
