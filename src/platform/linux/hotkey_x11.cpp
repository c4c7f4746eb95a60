// Ctrl+Space as a passive key grab on the X11 root window. Each grab has its own
// display connection, used only by the thread that grabbed it; an eventfd wakes that
// thread when its stop token fires.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/hotkey_source.h"
#include "platform/linux/hotkey_linux.h"
#include "platform/linux/x11_error_trap.h"

// Xlib comes last: it defines macros (Status, Bool, None) that clash with C++ names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace quorvane::platform {
namespace {

// The modifier bit Num Lock sets on this server (0 when no key maps to it).
unsigned numLockMask(Display* display) {
  unsigned mask = 0;
  KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  for (int mod = 0; mod < 8 && numLock != 0; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == numLock) mask = 1u << mod;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

class X11HotkeySource final : public HotkeySource {
 public:
  X11HotkeySource(Display* display, KeyCode key, std::vector<unsigned> modifiers, int wakeFd, bool detectableRepeat)
      : display_(display),
        key_(key),
        modifiers_(std::move(modifiers)),
        wakeFd_(wakeFd),
        detectableRepeat_(detectableRepeat) {
    XSetIOErrorExitHandler(display_, &X11HotkeySource::onConnectionLost, this);
  }

  ~X11HotkeySource() override {
    if (!lost_) {
      for (unsigned mods : modifiers_) XUngrabKey(display_, key_, mods, DefaultRootWindow(display_));
      XSync(display_, False);
    }
    x11::ForgetErrors(display_);
    XCloseDisplay(display_);
    ::close(wakeFd_);
  }

  Expected<bool> WaitPress(std::stop_token stop) override {
    std::stop_callback wake(stop, [fd = wakeFd_] {
      std::uint64_t one = 1;
      (void)!::write(fd, &one, sizeof one);
    });
    for (;;) {
      if (stop.stop_requested()) return false;
      while (!lost_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (isNewPress(event)) return true;
      }
      if (lost_) return Fail("connection to the display was lost");
      std::array<pollfd, 2> fds{{{ConnectionNumber(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return Fail(SystemError("poll", errno));
      if (fds[0].revents & (POLLHUP | POLLERR)) return Fail("connection to the display was lost");
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        (void)!::read(wakeFd_, &count, sizeof count);
      }
    }
  }

 private:
  // True for the press that starts a hold of Space (Ctrl is part of the grab);
  // the presses auto-repeat sends while the key stays down do not count.
  bool isNewPress(const XEvent& event) {
    if ((event.type != KeyPress && event.type != KeyRelease) || event.xkey.keycode != key_) return false;
    if (event.type == KeyPress) {
      if (held_) return false;
      held_ = true;
      return true;
    }
    // Without detectable auto-repeat the server sends each repeat as a release and a
    // press with the same time stamp.
    if (!detectableRepeat_ && XEventsQueued(display_, QueuedAfterReading) > 0) {
      XEvent next;
      XPeekEvent(display_, &next);
      if (next.type == KeyPress && next.xkey.keycode == key_ && next.xkey.time == event.xkey.time) {
        XNextEvent(display_, &next);
        return false;
      }
    }
    held_ = false;
    return false;
  }

  static void onConnectionLost(Display*, void* self) { static_cast<X11HotkeySource*>(self)->lost_ = true; }

  Display* const display_;
  const KeyCode key_;
  const std::vector<unsigned> modifiers_;  // grabbed modifier combinations
  const int wakeFd_;                       // eventfd written by the stop callback
  const bool detectableRepeat_;
  bool held_ = false;  // Space is down since a counted press; loop thread only
  bool lost_ = false;  // set by Xlib from inside a call on the loop thread
};

}  // namespace

Expected<std::unique_ptr<HotkeySource>> GrabCtrlSpaceX11() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return Fail("cannot open display: DISPLAY is not set");
    return Fail(std::string("cannot open display ") + name);
  }
  int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    int err = errno;
    XCloseDisplay(display);
    return Fail(SystemError("eventfd", err));
  }
  KeyCode key = XKeysymToKeycode(display, XK_space);
  if (key == 0) {
    XCloseDisplay(display);
    ::close(wakeFd);
    return Fail("the keyboard has no space key");
  }

  // A grab matches the modifier state exactly, so every lock-key combination needs
  // its own grab for Ctrl+Space to work with Caps Lock or Num Lock on.
  std::vector<unsigned> modifiers{ControlMask, ControlMask | LockMask};
  if (unsigned numLock = numLockMask(display); numLock != 0) {
    modifiers.push_back(ControlMask | numLock);
    modifiers.push_back(ControlMask | LockMask | numLock);
  }
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(display, True, &detectable);

  x11::WatchErrors(display);
  Window root = DefaultRootWindow(display);
  for (unsigned mods : modifiers) XGrabKey(display, key, mods, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (int code = x11::TakeError(display); code != Success) {
    // Closing the connection drops whichever of the grabs did succeed.
    x11::ForgetErrors(display);
    XCloseDisplay(display);
    ::close(wakeFd);
    if (code == BadAccess) return Fail("ctrl+space is already taken by another program");
    return Fail("grab ctrl+space: x error " + std::to_string(code));
  }
  return std::make_unique<X11HotkeySource>(display, key, std::move(modifiers), wakeFd, detectable == True);
}

}  // namespace quorvane::platform
