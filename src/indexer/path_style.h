#pragma once
// How the paths of one index are spelled. A style is chosen once per index: the
// Windows style (root "C:\", separator "\", paths compared ignoring letter case)
// or the POSIX style (root "/", separator "/", paths compared exactly, since two
// names that differ only in case are two files there). Everything that counts
// separators, cleans paths, splits extensions or builds roots asks the style.
//
// The style also carries the ranking facts that differ between the two worlds:
// which extension marks a shortcut, where the desktop keeps its recent-items
// shortcuts, and what makes a file an executable.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::indexer {

class PathStyle {
 public:
  // Root "<letter>:\", separator "\", case-insensitive path keys.
  static PathStyle Windows(std::string_view driveLetter = "C");
  // Root "/" (or the folder an index is narrowed to, given as an absolute path),
  // separator "/", case-sensitive path keys.
  static PathStyle Posix(std::string_view root = "/");
  // Windows style rooted at a folder ("Z:\tmp\volume"), for an index narrowed to it;
  // the drive letter is the folder's.
  static PathStyle WindowsFolder(std::string_view root);
  // The style of the OS this build runs on, rooted at its system drive or "/".
  static const PathStyle& Host();
  // The style of the OS this build runs on, rooted at a folder given as an absolute path.
  static PathStyle HostFolder(std::string_view root);

  bool IsWindows() const { return windows_; }
  // The drive letter without colon ("C"); empty for POSIX.
  const std::string& DriveLetter() const { return driveLetter_; }
  // "C:\" or "/": the text every absolute path of the index starts with.
  const std::string& Root() const { return root_; }
  char Separator() const { return separator_; }
  // Whether c separates path elements ("\" and "/" on Windows, "/" on POSIX).
  bool IsSeparator(char c) const { return c == separator_ || (windows_ && c == '/'); }
  // Every character IsSeparator accepts, for find_first_of and friends.
  std::string_view Separators() const { return windows_ ? "\\/" : "/"; }
  bool CaseSensitiveKeys() const { return !windows_; }

  // The text from the last "." of name to its end, scanning backwards and stopping
  // at a separator; empty when there is none. Only the last extension counts.
  std::string_view Extension(std::string_view name) const;
  size_t CountSeparators(std::string_view path) const;
  // The key under which a path is looked up: lower-cased for Windows, as is for POSIX.
  std::string Key(std::string_view path) const;
  // Typed text with the foreign separator turned into this style's ("/" to "\" on
  // Windows); POSIX text is left alone, since "\" is an ordinary name character there.
  std::string NormalizeSeparators(std::string_view text) const;
  // The shortest lexically equal path: separators unified, repeated separators,
  // "." and resolvable ".." elements removed; an empty result is ".". A Windows
  // drive ("C:") or share ("\\host\share") prefix is kept as it is.
  std::string Clean(std::string_view path) const;

  // ".lnk" on Windows, ".desktop" on POSIX (lower-case).
  std::string_view ShortcutExtension() const { return shortcutExtension_; }
  // Lower-cased text whose presence in a lower-cased path marks the desktop's
  // recent-items folder.
  std::string_view RecentItemsMarker() const { return recentMarker_; }
  // The executable weight of a file (not a directory) with the given lower-cased
  // extension and attribute bits: by extension on Windows, by the execute
  // attribute on POSIX; 0 when it is no executable.
  double ExecutableWeight(std::string_view lowerExtension, std::uint32_t attributes) const;

 private:
  PathStyle() = default;

  bool windows_ = false;
  std::string driveLetter_;
  std::string root_;
  char separator_ = '/';
  std::string shortcutExtension_;
  std::string recentMarker_;
};

}  // namespace quorvane::indexer
