#pragma once
// The desktop clipboard as the clipboard history needs it: read everything it holds
// in one go, hear about every new owner, and offer text to other programs.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quorvane::platform {

// One reading of the clipboard. Every part is optional; the history decides what kind
// of item it makes from the parts present.
struct ClipboardContent {
  std::string text;                // UTF-8, trimmed; empty when there is no text
  std::string rtf;                 // rich text as offered (UTF-8; invalid bytes replaced)
  std::vector<std::string> files;  // full local paths of a copied file list, in order
  std::string png;                 // the image as PNG bytes (other formats are converted)
  int imageWidth = 0;              // pixels, with png only
  int imageHeight = 0;
  std::string sourceApp;    // executable file name of the program owning the clipboard
  std::string sourceTitle;  // title of that program's window

  bool HasContent() const { return !text.empty() || !rtf.empty() || !files.empty() || !png.empty(); }
};

// The clipboard's owner did not answer in time, or changed during the reading; another
// attempt a little later usually succeeds.
inline const Error ErrClipboardBusy = Error::Sentinel("clipboard busy");

// A running watch. Destroying it stops the watch thread and waits for it, including a
// change handler in progress.
class ClipboardWatch {
 public:
  virtual ~ClipboardWatch() = default;
};

class ClipboardSource {
 public:
  virtual ~ClipboardSource() = default;

  // One attempt at reading every supported format. Nothing (nullopt) when the clipboard
  // is empty, holds nothing readable, or holds content a password manager marked secret.
  // Safe to call from any thread, also concurrently.
  virtual Expected<std::optional<ClipboardContent>> Read() = 0;

  // Calls `onChange` on a thread of its own each time another program (or this one)
  // takes the clipboard, until the watch is destroyed. Changes that arrive while
  // `onChange` runs are folded into one more call. Returns once the watch is listening.
  virtual Expected<std::unique_ptr<ClipboardWatch>> Watch(std::function<void()> onChange) = 0;
};

// The desktop's clipboard: on Linux the Wayland compositor's through its data-control
// protocol, else X11's through $DISPLAY (also XWayland's). Fails with a clear error when
// neither can be followed.
Expected<std::unique_ptr<ClipboardSource>> OpenClipboardSource();

// Puts `text` (UTF-8) on the clipboard. The process keeps serving it to other programs
// until another program takes the clipboard or the process ends. Returns once the
// clipboard is ours.
Status ClipboardSetText(std::string_view text);

}  // namespace quorvane::platform
