#pragma once
// What the clipboard history takes from another program's clipboard offer, whichever
// display protocol carried it: which of the offered formats it asks for, in what
// order, how much of each it accepts, and the checks every byte passes before it
// reaches the history. The X11 and the Wayland sources both read through here.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/clipboard_source.h"

namespace quorvane::platform::clipformats {

// Limits on what another program can make us hold.
inline constexpr size_t kMaxTextBytes = 32u << 20;
inline constexpr size_t kMaxListBytes = 4u << 20;
inline constexpr size_t kMaxImageBytes = 64u << 20;
inline constexpr int kMaxImageSide = 32768;
inline constexpr long long kMaxImagePixels = 64LL << 20;

// One format offered on a clipboard: its name (an X11 target or a MIME type such as
// "image/png") and its bytes.
struct Target {
  std::string name;
  std::string data;
};

// The formats the launcher offers when it puts `text` (UTF-8) on the clipboard.
std::vector<Target> TextTargets(std::string_view text);

// The bytes of one offered format, at most `maxBytes` of them; nothing when the owner
// refused it. An error loses that format only.
using FetchFormat = std::function<Expected<std::optional<std::string>>(std::string_view name, size_t maxBytes)>;

// The content of an offer of the formats `offered`, each fetched through `fetch`. The
// owner and the title are left to the caller. Nothing when a password manager marked
// the offer secret, or when that mark cannot be read.
std::optional<ClipboardContent> ReadOffered(const std::set<std::string>& offered, const FetchFormat& fetch);

// ISO 8859-1 (the STRING target) to UTF-8.
std::string Latin1ToUTF8(std::string_view bytes);
// UTF-8 to ISO 8859-1, '?' for characters it lacks (input: valid UTF-8).
std::string UTF8ToLatin1(std::string_view utf8);

// Local paths of a text/uri-list (or x-special/gnome-copied-files) body: file: URIs of
// this machine, percent-decoded; comments, other schemes and other hosts are skipped.
std::vector<std::string> ParseURIList(std::string_view body, std::string_view hostname);

struct ImageSize {
  int width = 0;
  int height = 0;
};
// The size in a PNG's header, after checking signature, IHDR layout and checksum, and
// that the size is within the limits.
Expected<ImageSize> PNGSize(std::string_view png);
// A BMP or JPEG image as PNG bytes. The size in the header is checked against the limits
// before anything is decoded.
Expected<std::string> ConvertToPNG(std::string_view mimeType, std::string_view bytes, ImageSize& size);

}  // namespace quorvane::platform::clipformats
