// The clipboard on X11: XFixes tells a watch thread (its own connection) about every
// new CLIPBOARD owner; readings share one more connection, ask the owner for its
// targets and convert the ones the history keeps, each with a bounded wait and a size
// limit.

#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>
#include <unordered_map>

#include "common/thread_annotations.h"
#include "common/utf8.h"
#include "platform/clipboard_source.h"
#include "platform/linux/clipboard_linux.h"
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/x11_error_trap.h"

// Xlib comes last: it defines macros (Status, Bool, None) that clash with C++ names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#undef Status

namespace quorvane::platform {

namespace {
using namespace clipformats;
using x11::ForgetErrors;
using x11::WatchErrors;
using x11clip::ClipboardOwner;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStepTimeout = 1s;  // one answer of the owner, or one chunk of it
constexpr auto kReadBudget = 10s;  // a whole reading
constexpr size_t kMaxTargets = 1024;
constexpr size_t kMaxTitleBytes = 4096;

Error errOwnerSilent() { return Error("the clipboard owner did not answer"); }

std::string displayName() {
  const char* env = std::getenv("DISPLAY");
  return env != nullptr ? env : "";
}

Expected<Display*> openDisplay(const std::string& name) {
  if (name.empty()) return Fail("no X display: DISPLAY is not set");
  Display* d = XOpenDisplay(name.c_str());
  if (d == nullptr) return Fail(fmt::format("cannot open X display \"{}\"", name));
  WatchErrors(d);
  return d;
}

// A broken connection may still be locked inside Xlib; closing it would hang, so it is
// left as it is.
void closeDisplay(Display* d, bool lost = false) {
  if (lost) return;
  ForgetErrors(d);
  XCloseDisplay(d);
}

struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;                 // format 8 and 16
  std::vector<unsigned long> items;  // format 32, one value per item
};

// Reads the whole property and deletes it. Refuses values above `maxBytes`.
Expected<Property> takeProperty(Display* d, Window w, Atom property, size_t maxBytes, bool remove = true) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
      Success) {
    return Fail("cannot read window property");
  }
  XFree(data);
  Property p;
  if (type == None) return p;
  if (after > maxBytes) {
    if (remove) XDeleteProperty(d, w, property);
    return Fail(fmt::format("clipboard data too large ({} bytes)", after));
  }
  long length = static_cast<long>((after + 3) / 4);
  if (XGetWindowProperty(d, w, property, 0, length, remove ? True : False, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success) {
    return Fail("cannot read window property");
  }
  p.type = type;
  p.format = format;
  if (format == 8) {
    p.bytes.assign(reinterpret_cast<char*>(data), count);
  } else if (format == 16) {
    p.bytes.assign(reinterpret_cast<char*>(data), count * sizeof(short));
  } else if (format == 32) {
    // Xlib hands 32-bit items out as longs.
    auto* values = reinterpret_cast<unsigned long*>(data);
    p.items.assign(values, values + count);
  }
  XFree(data);
  return p;
}

std::string exeName(unsigned long pid) {
  char target[PATH_MAX];
  std::string link = fmt::format("/proc/{}/exe", pid);
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string_view path(target, static_cast<size_t>(n));
  if (path.ends_with(" (deleted)")) path.remove_suffix(10);
  size_t slash = path.rfind('/');
  return SanitizeUTF8(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Reads the clipboard on a connection of its own, one reading at a time. After a
// reading that left the owner mid-answer (no reply in time, a transfer broken off) the
// connection may still receive that answer, so it is replaced before the next one.
class Reader {
 public:
  explicit Reader(Display* d)
      : d_(d),
        clipboard_(atom("CLIPBOARD")),
        property_(atom("QUORVANE_CLIPBOARD")),
        incr_(atom("INCR")),
        utf8_(atom("UTF8_STRING")) {
    XSetIOErrorExitHandler(d_, &Reader::onConnectionLost, this);
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                            CWEventMask, &attrs);
  }
  ~Reader() {
    if (!lost_) XDestroyWindow(d_, window_);
    closeDisplay(d_, lost_);
  }

  bool Usable() const { return !lost_ && !tainted_; }

  Expected<std::optional<ClipboardContent>> Read() {
    deadline_ = Clock::now() + kReadBudget;
    Window owner = XGetSelectionOwner(d_, clipboard_);
    if (owner == None) return std::optional<ClipboardContent>();

    auto targets = offeredTargets();
    if (!targets) return Fail(targets.error());
    auto read =
        ReadOffered(*targets, [this](std::string_view name, size_t maxBytes) -> Expected<std::optional<std::string>> {
          auto p = convert(name, maxBytes);
          if (!p) return Fail(p.error());
          if (!*p) return std::nullopt;
          return std::move((*p)->bytes);
        });
    if (!read) return std::optional<ClipboardContent>();
    ClipboardContent c = std::move(*read);
    resolveOwner(owner, c);

    // A new owner in the middle means the parts may come from two different copies.
    if (XGetSelectionOwner(d_, clipboard_) != owner) return Fail(ErrClipboardBusy);
    if (lost_) return Fail("connection to the X server lost");
    if (!c.HasContent()) return std::optional<ClipboardContent>();
    return std::optional<ClipboardContent>(std::move(c));
  }

 private:
  static void onConnectionLost(Display*, void* self) { static_cast<Reader*>(self)->lost_ = true; }

  Atom atom(std::string_view name) { return XInternAtom(d_, std::string(name).c_str(), False); }

  Expected<std::set<std::string>> offeredTargets() {
    auto p = convert("TARGETS", kMaxTargets * 4);
    if (!p) return Fail(p.error());
    std::set<std::string> names;
    if (!*p || (*p)->format != 32) {
      // Owners that cannot list their targets still answer the classic text requests.
      names = {"UTF8_STRING", "STRING"};
      return names;
    }
    std::vector<Atom> atoms((*p)->items.begin(), (*p)->items.end());
    std::vector<char*> out(atoms.size(), nullptr);
    if (!atoms.empty()) XGetAtomNames(d_, atoms.data(), static_cast<int>(atoms.size()), out.data());
    for (char* name : out) {
      if (name == nullptr) continue;
      names.insert(name);
      XFree(name);
    }
    return names;
  }

  // The program behind the owner window. Toolkits often own the clipboard with a hidden
  // helper window, so the group leader and then the active window stand in for it.
  void resolveOwner(Window owner, ClipboardContent& c) {
    Window active = windowProperty(DefaultRootWindow(d_), "_NET_ACTIVE_WINDOW");
    std::optional<unsigned long> pid;
    std::string title;
    for (Window w : {owner, windowProperty(owner, "WM_CLIENT_LEADER"), active}) {
      if (w == None) continue;
      pid = cardinal(w, "_NET_WM_PID");
      if (!pid) continue;
      title = windowTitle(w);
      break;
    }
    if (!pid) return;
    if (title.empty() && active != None && cardinal(active, "_NET_WM_PID") == pid) title = windowTitle(active);
    c.sourceApp = exeName(*pid);
    c.sourceTitle = std::move(title);
  }

  std::optional<unsigned long> cardinal(Window w, const char* name) {
    auto p = takeProperty(d_, w, atom(name), 64, false);
    if (!p || p->type != XA_CARDINAL || p->items.size() != 1 || p->items[0] == 0) return std::nullopt;
    return p->items[0];
  }

  Window windowProperty(Window w, const char* name) {
    auto p = takeProperty(d_, w, atom(name), 64, false);
    if (!p || p->type != XA_WINDOW || p->items.size() != 1) return None;
    return static_cast<Window>(p->items[0]);
  }

  std::string windowTitle(Window w) {
    for (const char* name : {"_NET_WM_NAME", "WM_NAME"}) {
      auto p = takeProperty(d_, w, atom(name), kMaxTitleBytes, false);
      if (!p || p->format != 8 || p->bytes.empty()) continue;
      if (p->type == utf8_) return std::string(TrimUnicodeSpace(SanitizeUTF8(p->bytes)));
      if (p->type == XA_STRING) return std::string(TrimUnicodeSpace(Latin1ToUTF8(p->bytes)));
    }
    return {};
  }

  // Waits for an event `match` accepts, dropping others; fails at `until`.
  Expected<XEvent> waitFor(Clock::time_point until, const std::function<bool(const XEvent&)>& match) {
    for (;;) {
      while (!lost_ && XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (match(ev)) return ev;
      }
      if (lost_) return Fail("connection to the X server lost");
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return Fail(errOwnerSilent());
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left));
    }
  }

  Clock::time_point stepDeadline() const { return std::min(Clock::now() + kStepTimeout, deadline_); }

  // The owner's answer for one target; nothing when it refused. Once an answer went
  // wrong (none in time, a transfer broken off) the owner is not asked again.
  Expected<std::optional<Property>> convert(std::string_view target, size_t maxBytes) {
    if (tainted_) return Fail(errOwnerSilent());
    Atom targetAtom = atom(target);
    XDeleteProperty(d_, window_, property_);
    XConvertSelection(d_, clipboard_, targetAtom, property_, window_, CurrentTime);
    auto ev = waitFor(stepDeadline(), [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.selection == clipboard_;
    });
    if (!ev) {
      tainted_ = true;
      return Fail(ev.error());
    }
    if (ev->xselection.property == None) return std::optional<Property>();
    auto p = takeProperty(d_, window_, ev->xselection.property, maxBytes);
    if (!p) return Fail(p.error());
    if (p->type != incr_) return std::optional<Property>(std::move(*p));
    return receiveIncrementally(maxBytes);
  }

  // ICCCM INCR: each deletion of our property asks for the next chunk; an empty chunk
  // ends the transfer.
  Expected<std::optional<Property>> receiveIncrementally(size_t maxBytes) {
    Property whole;
    for (;;) {
      auto ev = waitFor(stepDeadline(), [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
               e.xproperty.state == PropertyNewValue;
      });
      if (!ev) {
        tainted_ = true;
        return Fail(ev.error());
      }
      auto chunk = takeProperty(d_, window_, property_, maxBytes - whole.bytes.size());
      if (!chunk) {
        tainted_ = true;  // the owner would go on sending
        return Fail(chunk.error());
      }
      if (chunk->bytes.empty()) break;
      if (whole.type == None) {
        whole.type = chunk->type;
        whole.format = chunk->format;
      }
      whole.bytes += chunk->bytes;
    }
    return std::optional<Property>(std::move(whole));
  }

  Display* const d_;
  const Atom clipboard_, property_, incr_, utf8_;
  Window window_ = None;
  Clock::time_point deadline_;
  bool tainted_ = false;  // an answer may still be under way
  bool lost_ = false;     // set by Xlib from inside a call on this thread
};

class X11Watch final : public ClipboardWatch {
 public:
  static Expected<std::unique_ptr<ClipboardWatch>> Start(const std::string& name, std::function<void()> onChange) {
    auto d = openDisplay(name);
    if (!d) return Fail(d.error());
    int eventBase = 0, errorBase = 0, major = 5, minor = 0;
    if (!XFixesQueryExtension(*d, &eventBase, &errorBase) || !XFixesQueryVersion(*d, &major, &minor)) {
      closeDisplay(*d);
      return Fail(fmt::format("X display \"{}\" lacks the XFIXES extension", name));
    }
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
      closeDisplay(*d);
      return Fail(SystemError("eventfd", errno));
    }
    XFixesSelectSelectionInput(*d, DefaultRootWindow(*d), XInternAtom(*d, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(*d, False);
    return std::unique_ptr<ClipboardWatch>(new X11Watch(*d, eventBase, wakeFd, std::move(onChange)));
  }

  ~X11Watch() override {
    thread_.request_stop();
    eventfd_write(wakeFd_, 1);
    thread_.join();
    closeDisplay(d_, lost_);
    ::close(wakeFd_);
  }

 private:
  X11Watch(Display* d, int eventBase, int wakeFd, std::function<void()> onChange)
      : d_(d), eventBase_(eventBase), wakeFd_(wakeFd), onChange_(std::move(onChange)) {
    XSetIOErrorExitHandler(d_, &X11Watch::onConnectionLost, this);
    thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
  }

  static void onConnectionLost(Display*, void* self) { static_cast<X11Watch*>(self)->lost_ = true; }

  void loop(std::stop_token stop) {
    while (!stop.stop_requested() && !lost_) {
      bool changed = false;
      while (!lost_ && XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (ev.type == eventBase_ + XFixesSelectionNotify) {
          changed = changed || reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev)->owner != None;
        }
      }
      if (changed && !stop.stop_requested()) {
        onChange_();
        continue;  // changes during the capture are already queued
      }
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      if (!lost_ && ::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    }
  }

  Display* const d_;
  const int eventBase_;
  const int wakeFd_;  // eventfd written to stop the loop
  const std::function<void()> onChange_;
  bool lost_ = false;  // set by Xlib from inside a call on the loop thread
  std::jthread thread_;
};

class X11ClipboardSource final : public ClipboardSource {
 public:
  X11ClipboardSource(std::string display, std::unique_ptr<Reader> reader)
      : display_(std::move(display)), reader_(std::move(reader)) {}

  Expected<std::optional<ClipboardContent>> Read() override {
    MutexLock lock(mu_);
    if (reader_ == nullptr || !reader_->Usable()) {
      reader_.reset();
      auto d = openDisplay(display_);
      if (!d) return Fail(d.error());
      reader_ = std::make_unique<Reader>(*d);
    }
    return reader_->Read();
  }

  Expected<std::unique_ptr<ClipboardWatch>> Watch(std::function<void()> onChange) override {
    return X11Watch::Start(display_, std::move(onChange));
  }

 private:
  const std::string display_;
  Mutex mu_;
  std::unique_ptr<Reader> reader_ QV_GUARDED_BY(mu_);
};

}  // namespace

Expected<std::unique_ptr<ClipboardSource>> OpenClipboardSourceX11() {
  std::string name = displayName();
  auto d = openDisplay(name);
  if (!d) return Fail(d.error());
  int eventBase = 0, errorBase = 0;
  if (!XFixesQueryExtension(*d, &eventBase, &errorBase)) {
    closeDisplay(*d);
    return Fail(fmt::format("X display \"{}\" lacks the XFIXES extension", name));
  }
  return std::unique_ptr<ClipboardSource>(new X11ClipboardSource(name, std::make_unique<Reader>(*d)));
}

Status ClipboardSetTextX11(std::string_view text) {
  // One owner window for the process: X11 keeps a copy only as long as its owner serves it.
  struct Shared {
    Mutex mu;
    std::unique_ptr<ClipboardOwner> owner QV_GUARDED_BY(mu);
  };
  static Shared shared;
  MutexLock lock(shared.mu);
  std::unique_ptr<ClipboardOwner>& owner = shared.owner;
  if (owner == nullptr || !owner->Alive()) {
    owner.reset();
    std::string name = displayName();
    if (name.empty()) return Fail("cannot set the clipboard: no X display: DISPLAY is not set");
    auto opened = ClipboardOwner::Open(name, "Quorvane");
    if (!opened) return Fail("cannot set the clipboard", opened.error());
    owner = std::move(*opened);
  }
  return owner->Offer(TextTargets(text));
}

}  // namespace quorvane::platform
