/*
 * Sets up the spelling rules of an index and applies them to path text. The factory functions fill
 * a style's fields, and the const methods only read them afterwards. WindowsFolder starts from
 * Windows and replaces the root, while Host and HostFolder choose between the two styles by the
 * platform's name. Clean works in two parts: volumeLength measures a drive or share prefix, then
 * the rest is rebuilt element by element.
 */
#include "indexer/path_style.h"

#include <array>

#include "indexer/text.h"
#include "indexer/types.h"
#include "platform/os.h"

namespace quorvane::indexer {

PathStyle PathStyle::Windows(std::string_view driveLetter) {
  PathStyle s;
  s.windows_ = true;
  s.driveLetter_ = std::string(driveLetter);
  s.root_ = s.driveLetter_ + ":\\";
  s.separator_ = '\\';
  s.shortcutExtension_ = ".lnk";
  s.recentMarker_ = "\\appdata\\roaming\\microsoft\\windows\\recent";
  return s;
}

PathStyle PathStyle::WindowsFolder(std::string_view root) {
  // A root without a drive, such as a share, gets the letter C; only DriveLetter shows it, since
  // the root is replaced next.
  PathStyle s = Windows(root.size() >= 2 && root[1] == ':' ? root.substr(0, 1) : std::string_view("C"));
  s.root_ = s.NormalizeSeparators(root);
  // BuildPath appends the first name straight to the root, so the root has to end in a separator.
  if (s.root_.empty() || s.root_.back() != '\\') s.root_.push_back('\\');
  return s;
}

PathStyle PathStyle::HostFolder(std::string_view root) {
  return platform::OSName() == "windows" ? WindowsFolder(root) : Posix(root);
}

const PathStyle& PathStyle::Host() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const PathStyle style = platform::OSName() == "windows" ? Windows("C") : Posix();
  return style;
}

PathStyle PathStyle::Posix(std::string_view root) {
  PathStyle s;
  // An empty root becomes "/", which also gives back() below a character to read.
  s.root_ = root.empty() ? "/" : std::string(root);
  if (s.root_.back() != '/') s.root_.push_back('/');
  s.separator_ = '/';
  s.shortcutExtension_ = ".desktop";
  // Desktops keep shortcuts (.desktop entries) of recently opened documents here.
  s.recentMarker_ = "/.local/share/recentdocuments";
  return s;
}

// The result is a view into name and must not outlive it. A leading dot counts too: ".bashrc" is
// all extension.
std::string_view PathStyle::Extension(std::string_view name) const {
  for (size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '.') return name.substr(i - 1);
    if (IsSeparator(c)) break;
  }
  return {};
}

size_t PathStyle::CountSeparators(std::string_view path) const {
  size_t n = 0;
  for (char c : path) n += c == separator_;
  return n;
}

std::string PathStyle::Key(std::string_view path) const { return windows_ ? LowerText(path) : std::string(path); }

std::string PathStyle::NormalizeSeparators(std::string_view text) const {
  std::string out(text);
  if (windows_) {
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
  }
  return out;
}

namespace {

// Length of a Windows volume prefix: "C:" or "\\host\share".
size_t volumeLength(std::string_view p, const PathStyle& style) {
  if (!style.IsWindows()) return 0;
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
  // Five characters is the shortest share, "\\a\b". A dot after the two separators is refused,
  // which keeps device paths such as "\\.\" from being read as a host.
  if (p.size() >= 5 && style.IsSeparator(p[0]) && style.IsSeparator(p[1]) && !style.IsSeparator(p[2]) && p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !style.IsSeparator(p[n])) ++n;  // host
    // The share name must not be empty. For "//host/share/dir" n stops at 6 after the host and at
    // 12 after the share; "\\host" alone yields 0.
    if (n + 1 < p.size() && !style.IsSeparator(p[n + 1])) {
      ++n;
      while (n < p.size() && !style.IsSeparator(p[n])) ++n;  // share
      return n;
    }
  }
  return 0;
}

}  // namespace

std::string PathStyle::Clean(std::string_view original) const {
  const size_t volLen = volumeLength(original, *this);
  std::string volume = NormalizeSeparators(original.substr(0, volLen));
  std::string_view path = original.substr(volLen);
  if (path.empty()) {
    if (volLen > 1 && IsSeparator(original[0])) return volume;  // a bare share
    return volume + ".";
  }
  const bool rooted = IsSeparator(path[0]);
  std::string out;
  size_t dotdot = 0;  // out[:dotdot] cannot be backtracked by ".."
  if (rooted) {
    out.push_back(separator_);
    dotdot = 1;
  }
  const size_t n = path.size();
  // The order of the tests below relies on this: when a dot does not end its element, r + 1 is
  // still inside path, so the second character can be read.
  auto endOfElement = [&](size_t k) { return k == n || IsSeparator(path[k]); };
  for (size_t r = 0; r < n;) {
    if (IsSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && endOfElement(r + 1)) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && endOfElement(r + 2)) {
      r += 2;
      if (out.size() > dotdot) {
        // Cuts the last element together with its separator: "/home/user/a" becomes "/home/user".
        // At the barrier the cut stops, so "/a" leaves "/".
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != separator_) --w;
        out.resize(w);
      } else if (!rooted) {
        // With nothing left to remove, a relative path keeps its ".." and moves the barrier behind
        // it: "..\a\..\..\b" ends as "..\..\b". A rooted path drops the ".." instead.
        if (!out.empty()) out.push_back(separator_);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(separator_);
      for (; r < n && !IsSeparator(path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out = ".";
  return volume + out;
}

double PathStyle::ExecutableWeight(std::string_view lowerExtension, std::uint32_t attributes) const {
  // Directories can carry the execute bit as well, so callers rule them out first, as
  // isPrioritizedExecutable and addBonuses do.
  if (!windows_) return (attributes & kAttributeExecutable) != 0 ? 1.0 : 0.0;
  static constexpr std::array<std::string_view, 6> kExecutables = {".exe", ".msi", ".bat", ".cmd", ".com", ".scr"};
  for (std::string_view e : kExecutables) {
    if (lowerExtension == e) return 1.0;
  }
  return 0.0;
}

}  // namespace quorvane::indexer
