#pragma once
// Loads the generated benchmark listings (tools/make_tree.py --emit tsv) as index
// records with POSIX paths. Lines: ref, parent_ref, name, is_dir, mtime (Unix
// seconds); a parent always precedes its children; parent_ref 0 is the root.

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/icon_extractor.h"
#include "indexer/types.h"

namespace quorvane::bench {

// The folder of the listings: $QV_DATASET_DIR, else bench/data below the current folder.
inline std::string DatasetDir() {
  if (const char* dir = std::getenv("QV_DATASET_DIR"); dir != nullptr && *dir != '\0') return dir;
  return "bench/data";
}

// The records of one listing, or nullopt when the file cannot be read.
inline std::optional<std::vector<indexer::FileInfo>> LoadListing(const std::string& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::vector<indexer::FileInfo> records;
  std::vector<std::uint32_t> positionOfRef;  // ref → position in records + 1
  std::string line;
  auto field = [](std::string_view& rest) {
    const size_t tab = rest.find('\t');
    std::string_view f = rest.substr(0, tab);
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    return f;
  };
  auto number = [](std::string_view s) {
    std::int64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
  };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::string_view rest = line;
    const auto ref = static_cast<std::uint64_t>(number(field(rest)));
    const auto parent = static_cast<std::uint64_t>(number(field(rest)));
    const std::string_view name = field(rest);
    const bool isDir = field(rest) == "1";
    const std::int64_t mtime = number(field(rest));

    indexer::FileInfo f;
    const indexer::FileInfo* p = parent != 0 && parent < positionOfRef.size() && positionOfRef[parent] != 0
                                     ? &records[positionOfRef[parent] - 1]
                                     : nullptr;
    f.Path = p == nullptr ? "/" : p->Path + "/";
    f.Path += name;
    f.Name = std::string(name);
    f.IsDir = isDir;
    f.ModTime = indexer::FileTimeFromUnix(mtime);
    f.Attributes = isDir ? indexer::kAttributeDirectory : 0;
    f.IconPath = indexer::GetFileExtensionIcon(name, isDir);
    f.FileReference = ref;
    f.ParentReference = parent;
    records.push_back(std::move(f));
    if (positionOfRef.size() <= ref) positionOfRef.resize(ref + 1 + ref / 2, 0);
    positionOfRef[ref] = static_cast<std::uint32_t>(records.size());
  }
  return records;
}

}  // namespace quorvane::bench
