#include "common/path_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/testing/scratch_dir.h"

namespace quorvane {
namespace {
namespace fs = std::filesystem;

// Names a plain std::string <-> path conversion mangles in a non-UTF-8 code page.
const std::vector<std::string> kNames = {
    "ascii.txt",
    "\xC3\xA4.txt",                                                      // ä: two bytes
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.md",                           // 日本語: three bytes each
    "emoji \xF0\x9F\x98\x80.png",                                        // 😀: four bytes, a surrogate pair in UTF-16
    "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC",  // Ελληνικά
};

TEST(PathText, NamesSurviveEveryConversion) {
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    const fs::path path = PathFromUtf8(name);
    EXPECT_EQ(PathToUtf8(path), name);
    EXPECT_EQ(PathToUtf8(path.filename()), name);
    EXPECT_EQ(PathToUtf8(PathFromUtf8("dir") / path),
              PathToUtf8(PathFromUtf8("dir")) + PathToUtf8(fs::path("/").make_preferred()) + name);
    EXPECT_EQ(PathToUtf8((PathFromUtf8("dir") / path).filename()), name);
    EXPECT_EQ(PathToUtf8((path / PathFromUtf8("child")).parent_path()), name);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) {
      EXPECT_EQ(PathToUtf8(path.stem()), name.substr(0, dot));
    }
  }
}

// The names reach the file system and come back from a directory listing unchanged.
TEST(PathText, NamesSurviveTheFileSystem) {
  const ScratchDir tmp("qv-path-text-\xC3\xBC");
  const fs::path dir = tmp.Path();
  for (const std::string& name : kNames) {
    std::ofstream(dir / PathFromUtf8(name)) << name;
  }
  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir)) listed.insert(PathToUtf8(entry.path().filename()));
  EXPECT_EQ(listed, std::set<std::string>(kNames.begin(), kNames.end()));
  for (const std::string& name : kNames) {
    std::ifstream in(dir / PathFromUtf8(name));
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, name);
  }
}

TEST(PathText, EmptyTextIsAnEmptyPath) {
  EXPECT_TRUE(PathFromUtf8("").empty());
  EXPECT_EQ(PathToUtf8(fs::path()), "");
}

}  // namespace
}  // namespace quorvane
