#pragma once
// Internals of the X11 clipboard backend shared by its files and its tests: the
// selection owner that serves offered targets.

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/linux/clipboard_formats.h"

// Xlib's own declaration; the header itself stays out (its macros clash with C++ names).
typedef struct _XDisplay Display;

namespace quorvane::platform::x11clip {

using clipformats::Target;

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

}  // namespace quorvane::platform::x11clip
