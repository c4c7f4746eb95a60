/*
 * Checks the resolution helpers against tables of input and wanted result. Reference expansion and
 * wildcard matching work on text alone, so Windows and POSIX rules are both exercised whatever the
 * host, with variables taken from a table instead of the process. The last test needs real entries
 * and therefore uses the host's style in a scratch folder.
 */
#include "app/quick_actions.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/testing/lookup_env.h"
#include "common/path_text.h"
#include "common/testing/scratch_dir.h"

namespace quorvane::app {
namespace {
using indexer::PathStyle;
using testing::tableEnv;

TEST(ExpandEnvPath, ReferencesHomeAndCleaning) {
  // The table lookup is case-sensitive, which makes each fallback visible: "windir" is found only
  // as WINDIR, and "LOWONLY" only as lowonly.
  LookupEnv win = tableEnv(PathStyle::Windows(),
                           {{"PROGRAMFILES(X86)", "C:\\Program Files (x86)"},
                            {"WINDIR", "C:\\Windows"},
                            {"lowonly", "C:\\low"},
                            {"Mixed", "C:\\mixed"}},
                           "C:\\Users\\ann");
  LookupEnv posix = tableEnv(PathStyle::Posix(), {{"HOME", "/home/ann"}, {"DIR", "/opt/a b"}}, "/home/ann");
  // Rows worth knowing before a change: "100%" has no closing percent sign and stays literal.
  // "%UNSETVAR%" expands to nothing and is then cleaned to ".", while an empty input stays empty.
  // In "C:/a//b/./c/../d" the double slash folds, "." drops out and "c/.." cancels, leaving
  // C:\a\b\d.
  struct Case {
    const LookupEnv* env;
    std::string in, want;
  } cases[] = {
      {&win, "%PROGRAMFILES(X86)%\\Microsoft Office\\root\\Office*\\WINWORD.EXE",
       "C:\\Program Files (x86)\\Microsoft Office\\root\\Office*\\WINWORD.EXE"},
      {&win, "%UNSETVAR%\\tool.exe", "\\tool.exe"},
      {&win, "%windir%\\System32\\cmd.exe", "C:\\Windows\\System32\\cmd.exe"},  // upper-case fallback
      {&win, "%LOWONLY%\\x", "C:\\low\\x"},                                     // lower-case fallback
      {&win, "%Mixed%\\x", "C:\\mixed\\x"},                                     // as written first
      {&win, "% WINDIR %\\x", "C:\\Windows\\x"},                                // trimmed name
      {&win, "%   %\\x", "\\x"},                                                // blank name
      {&win, "~\\bin\\tool.exe", "C:\\Users\\ann\\bin\\tool.exe"},
      {&win, "C:/a//b/./c/../d", "C:\\a\\b\\d"},
      {&win, "100%", "100%"},
      {&win, "", ""},
      {&win, "%UNSETVAR%", "."},
      {&posix, "~/bin/tool", "/home/ann/bin/tool"},
      {&posix, "~", "/home/ann"},
      {&posix, "%DIR%//x/./y/../z", "/opt/a b/x/z"},
      {&posix, "/usr/bin/libreoffice", "/usr/bin/libreoffice"},
  };
  for (const Case& c : cases) EXPECT_EQ(expandEnvPath(c.in, *c.env), c.want) << c.in;

  LookupEnv homeless = tableEnv(PathStyle::Posix(), {}, "");
  // With no known home the "~" stays an ordinary name; replacing it by nothing would give "/x".
  EXPECT_EQ(expandEnvPath("~/x", homeless), "~/x");
}

TEST(MatchWildcard, ElementPatterns) {
  const PathStyle posix = PathStyle::Posix();
  const PathStyle win = PathStyle::Windows();
  // want has three outcomes: match, no match, and nullopt for a malformed pattern. "*a*b" fails on
  // "xxaxxbxxc" because the name must end at the b, while "*a*b*" lets a rest follow. The pattern
  // byte \xc3 is not the character U+00C3, which the name spells in two bytes.
  struct Case {
    const PathStyle* style;
    std::string pattern, name;
    std::optional<bool> want;
  } cases[] = {
      {&win, "Office*", "Office16", true},
      {&win, "Office*", "Office", true},
      {&win, "Office*", "Microsoft", false},
      {&posix, "*.desktop", "firefox.desktop", true},
      {&posix, "*a*b*", "xxaxxbxx", true},
      {&posix, "*a*b", "xxaxxbxxc", false},
      {&posix, "?.txt", "a.txt", true},
      {&posix, "?.txt", "ab.txt", false},
      {&posix, "?.txt", "\xc3\xa9.txt", true},  // one character, two bytes
      {&posix, "?x", "\xffx", true},            // a stray byte is one character
      {&posix, "\xc3", "\xc3\x83", false},      // and never the character of its value
      {&posix, "[\xfe]", "\xff", false},
      {&posix, "[a-c]x", "bx", true},
      {&posix, "[^a-c]x", "bx", false},
      {&posix, "[!a-c]x", "dx", true},
      {&posix, "[]a]", "]", true},  // a leading "]" is a member
      {&posix, "a\\*", "a*", true},
      {&posix, "a\\*", "ab", false},
      {&posix, "[", "a", std::nullopt},
      {&posix, "[]", "a", std::nullopt},
      {&posix, "x[a-", "xa", std::nullopt},
      {&posix, "ab\\", "ab", std::nullopt},
      {&posix, "zz[", "a", std::nullopt},  // malformed even where the name fails earlier
  };
  for (const Case& c : cases) {
    // Compares the optionals themselves, so a malformed pattern cannot pass for a plain mismatch.
    EXPECT_EQ(matchWildcard(c.pattern, c.name, *c.style), c.want) << c.pattern << " vs " << c.name;
  }
}

// Names outside ASCII are found on every OS (on Windows a path made from a plain
// string would be read in the ANSI code page and miss them).
TEST(QuickActionFiles, NonAsciiNames) {
  // The scratch folder's own name is non-ASCII too, so the literal part of each pattern is covered
  // as well.
  ScratchDir tmp("qv-quick-ä");
  const PathStyle& style = PathStyle::Host();
  std::filesystem::create_directory(tmp.Path() / PathFromUtf8("Prögramme"));
  // The temporary stream is closed at the end of the statement, so the file exists before the
  // lookups.
  std::ofstream(tmp.Path() / PathFromUtf8("Prögramme") / PathFromUtf8("tööl.exe")) << "x";
  const std::string dir = PathToUtf8(tmp.Path() / PathFromUtf8("Prögramme"));
  const std::string file = PathToUtf8(tmp.Path() / PathFromUtf8("Prögramme") / PathFromUtf8("tööl.exe"));
  const std::string sep(1, style.Separator());

  EXPECT_TRUE(fileExists(file));
  EXPECT_FALSE(fileExists(dir));  // a folder is not a file
  // A pattern without wildcards yields itself when the path exists.
  EXPECT_EQ(listGlobMatches(file, style), std::vector<std::string>{file});
  EXPECT_EQ(listGlobMatches(dir + sep + "t*.exe", style), std::vector<std::string>{file});
  // Here the wildcard stands at folder level, so the name read from disk has to be matched and
  // then carried on into the next element.
  EXPECT_EQ(listGlobMatches(PathToUtf8(tmp.Path()) + sep + "Pr*" + sep + "*.exe", style),
            std::vector<std::string>{file});
}

}  // namespace
}  // namespace quorvane::app
