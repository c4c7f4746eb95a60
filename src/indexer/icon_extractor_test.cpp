/*
 * Runs GetFileExtensionIcon over a table of names and compares the category of each.
 */
#include "indexer/icon_extractor.h"

#include <gtest/gtest.h>

namespace quorvane::indexer {
namespace {

// Of archive.tar.gz just .gz counts. In a.b\c the backslash ends the extension, so the name falls
// back to "file"; photos.zip is a directory, which outweighs its extension.
TEST(GetFileExtensionIcon, CategoryOfTheLastLowerCasedExtension) {
  struct Case {
    std::string name;
    bool dir;
    std::string want;
  } cases[] = {
      {"REPORT.PDF", false, "pdf"},       {"Makefile", false, "file"},
      {"photos.zip", true, "folder"},     {"archive.tar.gz", false, "archive"},
      {"notes.txt", false, "file"},       {"setup.EXE", false, "executable"},
      {"x.yml", false, "data"},           {"README.md", false, "markdown"},
      {"a.tsx", false, "code"},           {"clip.mkv", false, "video"},
      {"deck.pptx", false, "powerpoint"}, {"a.b\\c", false, "file"},
      {"unknown.xyz", false, "file"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFileExtensionIcon(c.name, c.dir), c.want) << c.name;
}

}  // namespace
}  // namespace quorvane::indexer
