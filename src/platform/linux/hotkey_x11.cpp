// The launcher's key as a passive key grab on the X11 root window. Each grab has its
// own display connection, used only by the thread that grabbed it; an eventfd wakes
// that thread when its stop token fires.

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

// The modifier bit a key sets on this server (0 when it is no modifier there).
unsigned modifierMaskOf(Display* display, KeySym keysym) {
  unsigned mask = 0;
  KeyCode code = XKeysymToKeycode(display, keysym);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  for (int mod = 0; mod < 8 && code != 0; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == code) mask = 1u << mod;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// The X modifier state of a combination. Ctrl, Shift and Alt have fixed bits; Super,
// Hyper and Meta sit wherever the keyboard map puts them (usually Mod4, Mod4, Mod1).
unsigned xModifiers(Display* display, unsigned gdkModifiers) {
  struct Virtual {
    unsigned gdk;
    KeySym key;
    unsigned usual;
  };
  unsigned mods = gdkModifiers & (ShiftMask | ControlMask | Mod1Mask);
  for (const Virtual v : {Virtual{1u << 26, XK_Super_L, Mod4Mask}, Virtual{1u << 27, XK_Hyper_L, Mod4Mask},
                          Virtual{1u << 28, XK_Meta_L, Mod1Mask}}) {
    if ((gdkModifiers & v.gdk) == 0) continue;
    unsigned mask = modifierMaskOf(display, v.key);
    mods |= mask != 0 ? mask : v.usual;
  }
  return mods;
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
  // True for the press that starts a hold of the key (the modifiers are part of the
  // grab); the presses auto-repeat sends while the key stays down do not count.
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
  bool held_ = false;  // the key is down since a counted press; loop thread only
  bool lost_ = false;  // set by Xlib from inside a call on the loop thread
};

}  // namespace

Expected<std::unique_ptr<HotkeySource>> GrabHotkeyX11(const KeyCombo& combo) {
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
  KeyCode key = XKeysymToKeycode(display, combo.keyval);
  if (key == 0) {
    XCloseDisplay(display);
    ::close(wakeFd);
    return Fail("the keyboard has no key for " + LowerHotkeyName(combo));
  }

  // A grab matches the modifier state exactly, so every lock-key combination needs
  // its own grab for the key to work with Caps Lock or Num Lock on.
  const unsigned mods = xModifiers(display, combo.modifiers);
  std::vector<unsigned> modifiers{mods, mods | LockMask};
  if (unsigned numLock = modifierMaskOf(display, XK_Num_Lock); numLock != 0 && (mods & numLock) == 0) {
    modifiers.push_back(mods | numLock);
    modifiers.push_back(mods | LockMask | numLock);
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
    if (code == BadAccess) return Fail(LowerHotkeyName(combo), ErrHotkeyTaken);
    return Fail("grab " + LowerHotkeyName(combo) + ": x error " + std::to_string(code));
  }
  return std::make_unique<X11HotkeySource>(display, key, std::move(modifiers), wakeFd, detectable == True);
}

}  // namespace quorvane::platform
