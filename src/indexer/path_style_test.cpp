/*
 * Checks both path styles against literal expectations, mostly in pairs where the same kind of
 * input must come out differently. Two shared styles, one Windows and one POSIX, serve most tests;
 * the folder test builds its own from each folder. The tables name the style beside the input, and
 * failures in them print that input.
 */
#include "indexer/path_style.h"

#include <gtest/gtest.h>

#include "indexer/types.h"

namespace quorvane::indexer {
namespace {

const PathStyle kWin = PathStyle::Windows("C");
const PathStyle kPosix = PathStyle::Posix();

TEST(PathStyle, RootsSeparatorsAndKeys) {
  EXPECT_EQ(kWin.Root(), "C:\\");
  EXPECT_EQ(kWin.DriveLetter(), "C");
  EXPECT_EQ(kPosix.Root(), "/");
  EXPECT_EQ(kWin.CountSeparators("C:\\Tools\\viewer.exe"), 2u);
  // Only the two slashes count; the backslash belongs to the file name.
  EXPECT_EQ(kPosix.CountSeparators("/home/a\\b.txt"), 2u);
  // Lower-casing has to reach beyond ASCII, or names with umlauts would miss their key.
  EXPECT_EQ(kWin.Key("C:\\Users\\ÄLL"), "c:\\users\\äll");
  EXPECT_EQ(kPosix.Key("/Home/A"), "/Home/A");
  EXPECT_EQ(kWin.NormalizeSeparators("c:/users"), "c:\\users");
  EXPECT_EQ(kPosix.NormalizeSeparators("a\\b/c"), "a\\b/c");
}

// An index narrowed to a folder on Windows (the folder walk) joins names with "\"
// after the folder, whichever separators the folder was given with.
TEST(PathStyle, WindowsFolderRootsAtTheFolder) {
  struct Case {
    std::string_view folder, root, letter;
  };
  // The three folders cover a missing final separator, foreign separators with a final one, and a
  // bare drive root that must not gain a second backslash.
  for (const Case& c : {Case{"Z:\\tmp\\volume", "Z:\\tmp\\volume\\", "Z"},
                        Case{"Z:/tmp/volume/", "Z:\\tmp\\volume\\", "Z"}, Case{"D:\\", "D:\\", "D"}}) {
    const PathStyle style = PathStyle::WindowsFolder(c.folder);
    EXPECT_EQ(style.Root(), c.root) << c.folder;
    EXPECT_EQ(style.DriveLetter(), c.letter) << c.folder;
    EXPECT_EQ(style.Separator(), '\\') << c.folder;
    EXPECT_FALSE(style.CaseSensitiveKeys()) << c.folder;
    EXPECT_EQ(style.ShortcutExtension(), ".lnk") << c.folder;
  }
}

TEST(PathStyle, ExtensionStopsAtASeparator) {
  struct Case {
    // A reference, so the table uses the shared styles without copying them.
    const PathStyle& style;
    std::string name, want;
  } cases[] = {
      {kWin, "archive.tar.gz", ".gz"}, {kWin, "Makefile", ""},         {kWin, "a.b\\c", ""},     {kWin, "a.b/c", ""},
      {kPosix, "a.b\\c", ".b\\c"},     {kPosix, ".bashrc", ".bashrc"}, {kWin, "trailing.", "."},
  };
  // A backslash ends the search on Windows but is part of the extension on POSIX, and a final dot
  // alone is an extension of one character.
  for (const Case& c : cases) EXPECT_EQ(c.style.Extension(c.name), c.want) << c.name;
}

TEST(PathStyle, CleanResolvesDotsAndRepeatedSeparators) {
  struct Case {
    const PathStyle& style;
    std::string in, want;
  } cases[] = {
      {kWin, "C:/Users//Public/./Docs/../notes", "C:\\Users\\Public\\notes"},
      {kWin, "c:\\..\\x", "c:\\x"},
      {kWin, "docs\\report\\", "docs\\report"},
      {kWin, "..\\a\\..\\..\\b", "..\\..\\b"},
      {kWin, "C:", "C:."},
      {kWin, "", "."},
      {kWin, "//host/share/dir/../x", "\\\\host\\share\\x"},
      {kPosix, "/home//user/./a/../b/", "/home/user/b"},
      {kPosix, "a/b\\c/..", "a"},
      {kPosix, "/..", "/"},
      {kPosix, "./", "."},
  };
  // In "a/b\c/.." the POSIX style removes "b\c" as one element. "c:\..\x" shows that ".." cannot
  // climb above the root and that the drive letter keeps its case.
  for (const Case& c : cases) EXPECT_EQ(c.style.Clean(c.in), c.want) << c.in;
}

TEST(PathStyle, ExecutablesByExtensionOrByExecuteBit) {
  EXPECT_EQ(kWin.ExecutableWeight(".exe", 0), 1.0);
  EXPECT_EQ(kWin.ExecutableWeight(".scr", 0), 1.0);
  // The attribute must not count on Windows, just as the .exe extension must not count on POSIX
  // below.
  EXPECT_EQ(kWin.ExecutableWeight(".txt", kAttributeExecutable), 0.0);
  EXPECT_EQ(kPosix.ExecutableWeight("", kAttributeExecutable), 1.0);
  EXPECT_EQ(kPosix.ExecutableWeight(".exe", 0), 0.0);
  EXPECT_EQ(kWin.ShortcutExtension(), ".lnk");
  EXPECT_EQ(kPosix.ShortcutExtension(), ".desktop");
}

}  // namespace
}  // namespace quorvane::indexer
