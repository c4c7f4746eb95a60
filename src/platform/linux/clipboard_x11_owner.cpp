// Owning the X11 CLIPBOARD selection: an unmapped window on its own connection and
// thread answers other programs' requests until one of them takes the clipboard.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "common/thread_annotations.h"
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/x11_error_trap.h"

// Xlib comes last: it defines macros (Status, Bool, None) that clash with C++ names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace quorvane::platform::x11clip {
namespace {

using Clock = std::chrono::steady_clock;
// A requestor that stops taking chunks is dropped after this long.
constexpr auto kTransferIdle = std::chrono::seconds(10);
// How long Offer waits for the loop thread before it reports failure.
constexpr auto kOfferTimeout = std::chrono::seconds(5);

// One entry per offered target. The bytes are shared, so a running transfer keeps its data when a
// new offer or a takeover clears the list.
struct OfferedTarget {
  Atom atom;
  Atom type;  // property type written for it
  std::shared_ptr<const std::string> data;
};

// One incremental transfer to a requestor window.
struct Transfer {
  // Requestor and property together tell which transfer a PropertyNotify belongs to.
  Window requestor;
  Atom property;
  Atom type;
  std::shared_ptr<const std::string> data;
  // Bytes already handed out; once it equals the data size, the next chunk is the empty one.
  size_t offset = 0;
  bool finished = false;  // the closing empty chunk is written
  Clock::time_point lastActivity;
};

}  // namespace

// State shared by the public calls and the loop thread. Once the thread runs, it alone talks to
// the display until it is joined; other threads hand work over through pendingOffer and wakeFd. No
// Xlib call is made while mu is held, because a broken connection makes Xlib call
// onConnectionLost, which locks mu itself.
struct ClipboardOwner::Impl {
  Display* display = nullptr;
  Window window = 0;
  int wakeFd = -1;
  Atom clipboard, targetsAtom, timestampAtom, incrAtom, utf8Atom, textAtom;
  size_t chunk = 0;

  Mutex offerMu;  // one Offer at a time
  Mutex mu;
  std::optional<std::vector<Target>> pendingOffer QV_GUARDED_BY(mu);
  std::promise<Status> offerDone QV_GUARDED_BY(mu);
  bool lost QV_GUARDED_BY(mu) = false;

  // Loop thread only.
  std::vector<OfferedTarget> offered;
  // Time of our latest takeover: requests dated before it are refused, and TIMESTAMP answers with
  // it.
  Time ownedSince = CurrentTime;
  std::vector<Transfer> transfers;

  std::jthread thread;

  ~Impl() {
    // Replacing the jthread requests a stop and joins. This has to come first, as the loop uses
    // both the display and wakeFd.
    thread = {};  // joins
    // A broken connection may still be locked inside Xlib; closing it would hang, so
    // it is left as it is.
    if (display != nullptr && !isLost()) {
      x11::ForgetErrors(display);
      XCloseDisplay(display);
    }
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Runs inside Xlib on whichever thread hit the broken connection. It only sets the flag, and the
  // loop and Offer look at it.
  static void onConnectionLost(Display*, void* self) {
    auto* impl = static_cast<Impl*>(self);
    MutexLock lock(impl->mu);
    impl->lost = true;
  }

  bool isLost() {
    MutexLock lock(mu);
    return lost;
  }

  // A server timestamp, from a property change on our own window.
  Time serverTime() {
    // Appending nothing leaves the property as it is but still makes the server send a
    // PropertyNotify, which carries the time.
    XChangeProperty(display, window, timestampAtom, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XEvent ev;
    XWindowEvent(display, window, PropertyChangeMask, &ev);
    return ev.xproperty.time;
  }

  // Runs on the loop thread for each offer and reports the outcome through offerDone. The targets
  // are in place before ownership is requested, so the first request already finds them.
  void takeOwnership(std::vector<Target> targets) {
    offered.clear();
    for (Target& t : targets) {
      Atom atom = XInternAtom(display, t.name.c_str(), False);
      // TEXT leaves the encoding to the owner; ours is always UTF-8.
      offered.push_back(
          {atom, atom == textAtom ? utf8Atom : atom, std::make_shared<const std::string>(std::move(t.data))});
    }
    // A real server time instead of CurrentTime, so that requests can be compared with the moment
    // of the takeover.
    ownedSince = serverTime();
    XSetSelectionOwner(display, clipboard, window, ownedSince);
    Status result;
    // XSetSelectionOwner reports no refusal, for example when another owner has a later time, so
    // the server is asked who owns the clipboard now.
    if (XGetSelectionOwner(display, clipboard) != window) {
      offered.clear();
      result = Fail("could not take the clipboard");
    }
    MutexLock lock(mu);
    offerDone.set_value(result);
  }

  // Writes the requested data into a property of the requestor's window, then sends the
  // SelectionNotify. The order matters: the requestor reads the property as soon as the event
  // arrives.
  void answer(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    Atom property = req.property != None ? req.property : req.target;  // obsolete requestors
    // None means refused. It stays for a foreign selection, an unknown target, an empty offer or a
    // request dated before our takeover.
    reply.property = None;

    bool ours = req.selection == clipboard && !offered.empty() && (req.time == CurrentTime || req.time >= ownedSince);
    if (ours && req.target == targetsAtom) {
      // Xlib takes format 32 data as an array of long, even where long has 64 bits; the size and
      // time properties below follow the same rule.
      std::vector<long> atoms = {static_cast<long>(targetsAtom), static_cast<long>(timestampAtom)};
      for (const OfferedTarget& t : offered) atoms.push_back(static_cast<long>(t.atom));
      XChangeProperty(display, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
      reply.property = property;
    } else if (ours && req.target == timestampAtom) {
      long time = static_cast<long>(ownedSince);
      XChangeProperty(display, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&time), 1);
      reply.property = property;
    } else if (ours) {
      for (const OfferedTarget& t : offered) {
        if (t.atom != req.target) continue;
        // Data up to one chunk goes out in a single property, larger data through an INCR
        // transfer.
        if (t.data->size() > chunk) {
          // Announce the size, then hand out chunks as the requestor deletes each one.
          XSelectInput(display, req.requestor, PropertyChangeMask);
          long size = static_cast<long>(t.data->size());
          XChangeProperty(display, req.requestor, property, incrAtom, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(&size), 1);
          // Nothing of the data is sent yet. The requestor deletes the INCR property, and that
          // deletion triggers the first chunk in continueTransfer.
          transfers.push_back({req.requestor, property, t.type, t.data, 0, false, Clock::now()});
        } else {
          XChangeProperty(display, req.requestor, property, t.type, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(t.data->data()), static_cast<int>(t.data->size()));
        }
        reply.property = property;
        break;
      }
    }
    // With an empty event mask the server delivers the event to the client that created the
    // requestor window.
    XSendEvent(display, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  // Sends one chunk per deletion. With 600,000 bytes and chunks of 262,144 the pieces are 262,144,
  // 262,144, 75,712 and 0; the deletion of the empty one removes the transfer.
  void continueTransfer(const XPropertyEvent& ev) {
    // Our own writes to the property raise events too, with state PropertyNewValue; taking those
    // as a signal would overwrite chunks that were not read yet.
    if (ev.state != PropertyDelete) return;
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
      if (it->requestor != ev.window || it->property != ev.atom) continue;
      if (it->finished) {
        transfers.erase(it);
        return;
      }
      size_t n = std::min(chunk, it->data->size() - it->offset);
      XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data->data() + it->offset), static_cast<int>(n));
      it->offset += n;
      it->finished = n == 0;  // the empty chunk closes the transfer
      it->lastActivity = Clock::now();
      return;
    }
  }

  void handle(XEvent& ev) {
    switch (ev.type) {
      case SelectionRequest:
        answer(ev.xselectionrequest);
        break;
      case SelectionClear:
        // The notice of a takeover that came before our latest one may still be
        // queued when that one is done; only the server's owner says which is newer.
        if (ev.xselectionclear.selection == clipboard && XGetSelectionOwner(display, clipboard) != window) {
          offered.clear();
        }
        break;
      case PropertyNotify:
        continueTransfer(ev.xproperty);
        break;
      default:
        break;
    }
  }

  // Each pass drops idle transfers, sleeps until there is work, takes a waiting offer and then
  // handles the queued events. It ends on a stop request, a lost connection or a failed poll.
  void loop(std::stop_token stop) {
    while (!stop.stop_requested() && !isLost()) {
      std::erase_if(transfers, [](const Transfer& t) { return Clock::now() - t.lastActivity > kTransferIdle; });
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
      // Events Xlib has already read no longer make the socket readable, so XPending is asked
      // before sleeping. The one-second limit while transfers run lets the idle check above happen
      // even if no event comes.
      if (XPending(display) == 0 && ::poll(fds, 2, transfers.empty() ? -1 : 1000) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        eventfd_t value;
        eventfd_read(wakeFd, &value);
        std::optional<std::vector<Target>> offer;
        {
          MutexLock lock(mu);
          // Taken out under the lock but served after it is released, since takeOwnership makes
          // Xlib calls and locks mu itself.
          offer.swap(pendingOffer);
        }
        if (offer) takeOwnership(std::move(*offer));
      }
      while (!isLost() && XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        handle(ev);
      }
      // Replies may still sit in Xlib's output buffer; send them before the thread sleeps.
      XFlush(display);
    }
    MutexLock lock(mu);
    // An offer that came in too late to be served is failed here, so its caller need not wait for
    // the timeout.
    if (pendingOffer) {
      pendingOffer.reset();
      offerDone.set_value(Fail("clipboard owner stopped"));
    }
  }
};

ClipboardOwner::ClipboardOwner(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ClipboardOwner::~ClipboardOwner() {
  // The stop is requested before the wake-up, so the woken loop sees it. Without the write, a poll
  // with no timeout would sleep on and the join in ~Impl would never return. No thread exists if
  // Open failed halfway.
  if (impl_->thread.joinable()) {
    impl_->thread.request_stop();
    eventfd_write(impl_->wakeFd, 1);
  }
}

Expected<std::unique_ptr<ClipboardOwner>> ClipboardOwner::Open(const std::string& displayName,
                                                               const std::string& title) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(displayName.c_str());
  if (impl->display == nullptr) return Fail(fmt::format("cannot open X display \"{}\"", displayName));
  Display* d = impl->display;
  x11::WatchErrors(d);
  // Xlib's default handler ends the whole process when the connection breaks; this one only marks
  // the owner as lost.
  XSetIOErrorExitHandler(d, &Impl::onConnectionLost, impl.get());
  // The counter keeps a wake-up written while the loop is busy, so the next poll still sees it.
  impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wakeFd < 0) return Fail(SystemError("eventfd", errno));

  impl->clipboard = XInternAtom(d, "CLIPBOARD", False);
  impl->targetsAtom = XInternAtom(d, "TARGETS", False);
  impl->timestampAtom = XInternAtom(d, "TIMESTAMP", False);
  impl->incrAtom = XInternAtom(d, "INCR", False);
  impl->utf8Atom = XInternAtom(d, "UTF8_STRING", False);
  impl->textAtom = XInternAtom(d, "TEXT", False);
  long maxRequest = XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
  // The request limit counts 4-byte units, and 1,024 bytes are left for the request itself: a
  // limit of 65,535 units gives 262,140 - 1,024 = 261,116 bytes, just under the 256 KiB cap.
  impl->chunk = std::min<size_t>(256 * 1024, static_cast<size_t>(maxRequest) * 4 - 1024);

  XSetWindowAttributes attrs{};
  // Needed by serverTime, which waits for a property event on this window.
  attrs.event_mask = PropertyChangeMask;
  impl->window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                               CWEventMask, &attrs);
  long pid = static_cast<long>(::getpid());
  XChangeProperty(d, impl->window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XChangeProperty(d, impl->window, XInternAtom(d, "_NET_WM_NAME", False), impl->utf8Atom, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XSync(d, False);

  Impl* raw = impl.get();
  // Started last, with the window and atoms complete. The raw pointer stays valid because moving
  // the unique_ptr does not move the Impl, and ~Impl joins the thread.
  impl->thread = std::jthread([raw](std::stop_token stop) { raw->loop(stop); });
  return std::unique_ptr<ClipboardOwner>(new ClipboardOwner(std::move(impl)));
}

Status ClipboardOwner::Offer(std::vector<Target> targets) {
  // Held during the wait as well, so a second caller queues here instead of replacing the promise
  // of the first.
  MutexLock offerLock(impl_->offerMu);
  std::future<Status> done;
  {
    MutexLock lock(impl_->mu);
    if (impl_->lost) return Fail("connection to the X server lost");
    if (impl_->pendingOffer) return Fail("another clipboard offer is in progress");
    // A promise can be fulfilled only once, so each offer gets a new one. It is set under the same
    // lock as pendingOffer, and the loop never finds targets without their promise.
    impl_->offerDone = {};
    done = impl_->offerDone.get_future();
    impl_->pendingOffer = std::move(targets);
  }
  eventfd_write(impl_->wakeFd, 1);
  if (done.wait_for(kOfferTimeout) != std::future_status::ready) {
    return Fail("the clipboard owner thread did not answer");
  }
  return done.get();
}

// Losing the clipboard to another program does not change this; only a broken connection does.
bool ClipboardOwner::Alive() const { return !impl_->isLost(); }

}  // namespace quorvane::platform::x11clip
