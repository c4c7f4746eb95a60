// Any typed text parses, and the parsed query can be matched and ranked.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "indexer/search_parser.h"
#include "indexer/smart_search.h"
#include "indexer/text.h"

using namespace quorvane::indexer;

// Both path styles are tried on both records. The results are thrown away, so an input fails only
// by crashing, hanging or tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const PathStyle kStyles[] = {PathStyle::Windows(), PathStyle::Posix()};
  // Built once, on the first call, and shared by all later inputs. One record is a file with a
  // Windows path and a known time; the other is a directory with a POSIX path, a non-ASCII name
  // and no time set.
  static const std::array<FileInfo, 2> kRecords = [] {
    FileInfo file;
    file.Path = "C:\\Users\\Ann\\Visual Studio Code.lnk";
    file.Name = "Visual Studio Code.lnk";
    file.ModTime = FileTimeFromUnix(1700000000);
    FileInfo dir;
    dir.Path = "/home/ann/Ünïcode İ.dir";
    dir.Name = "Ünïcode İ.dir";
    dir.IsDir = true;
    return std::array<FileInfo, 2>{file, dir};
  }();
  for (const PathStyle& style : kStyles) {
    const SearchQuery q = ParseQuery(text, style);
    for (const FileInfo& f : kRecords) {
      (void)q.MatchesFile(f);
      (void)calculateScore(q, f, style, 1700000000);
      (void)calculateScore(q, f, style, 1700000000, Forgiveness::kOneTypo);
    }
  }
  (void)normalizeString(text);
  (void)FoldText(text);
  return 0;
}
