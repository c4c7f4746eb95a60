#pragma once
// Internals of the X11 clipboard backend shared by its files and its tests: the
// selection owner that serves offered targets, and the checks every byte from another
// program passes before it reaches the history.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

// Xlib's own declaration; the header itself stays out (its macros clash with C++ names).
typedef struct _XDisplay Display;

namespace quorvane::platform::x11clip {

// Limits on what another program can make us hold.
inline constexpr size_t kMaxTextBytes = 32u << 20;
inline constexpr size_t kMaxListBytes = 4u << 20;
inline constexpr size_t kMaxImageBytes = 64u << 20;
inline constexpr int kMaxImageSide = 32768;
inline constexpr long long kMaxImagePixels = 64LL << 20;

// One target offered on the clipboard: its name (an atom name such as "image/png") and
// its bytes.
struct Target {
  std::string name;
  std::string data;
};

// An unmapped window that owns CLIPBOARD and answers requests for the offered targets
// (large ones incrementally) on a thread of its own, until another program takes the
// clipboard. The window carries _NET_WM_PID and `title`, so readers see who owns it.
class ClipboardOwner {
 public:
  static Expected<std::unique_ptr<ClipboardOwner>> Open(const std::string& display, const std::string& title);
  ~ClipboardOwner();

  // Takes the clipboard with these targets (TARGETS and TIMESTAMP are always answered).
  // Returns once the clipboard is ours.
  Status Offer(std::vector<Target> targets);
  // False once the connection to the X server is gone.
  bool Alive() const;

  struct Impl;

 private:
  explicit ClipboardOwner(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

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

}  // namespace quorvane::platform::x11clip
