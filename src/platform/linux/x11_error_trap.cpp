#include "platform/linux/x11_error_trap.h"

#include <unordered_map>
#include <utility>

// Xlib comes last: it defines macros (Status, Bool, None) that clash with C++ names.
#include <X11/Xlib.h>

#include "common/thread_annotations.h"
#undef Status

namespace quorvane::platform::x11 {
namespace {

class ErrorTrap {
 public:
  static ErrorTrap& Get() {
    static ErrorTrap trap;
    return trap;
  }

  void Watch(Display* display) {
    MutexLock lock(mu_);
    errors_[display] = Success;
  }

  void Forget(Display* display) {
    MutexLock lock(mu_);
    errors_.erase(display);
  }

  int Take(Display* display) {
    MutexLock lock(mu_);
    auto it = errors_.find(display);
    if (it == errors_.end()) return Success;
    return std::exchange(it->second, Success);
  }

 private:
  ErrorTrap() {
    MutexLock lock(mu_);
    previous_ = XSetErrorHandler(&ErrorTrap::onError);
    previousIO_ = XSetIOErrorHandler(&ErrorTrap::onIOError);
  }

  // Errors on our connections come from windows that went away under us (an owner
  // that quit, a requestor that closed) or from a request the server refused (a key
  // another program grabbed); the call that caused one reports failure.
  static int onError(Display* display, XErrorEvent* event) {
    ErrorTrap& self = Get();
    XErrorHandler previous = nullptr;
    {
      MutexLock lock(self.mu_);
      if (auto it = self.errors_.find(display); it != self.errors_.end()) {
        if (it->second == Success) it->second = event->error_code;
        return 0;
      }
      previous = self.previous_;
    }
    return previous != nullptr ? previous(display, event) : 0;
  }

  static int onIOError(Display* display) {
    ErrorTrap& self = Get();
    XIOErrorHandler previous = nullptr;
    {
      MutexLock lock(self.mu_);
      if (self.errors_.contains(display)) return 0;
      previous = self.previousIO_;
    }
    return previous != nullptr ? previous(display) : 0;
  }

  Mutex mu_;
  std::unordered_map<Display*, int> errors_ QV_GUARDED_BY(mu_);  // the watched connections
  XErrorHandler previous_ QV_GUARDED_BY(mu_) = nullptr;
  XIOErrorHandler previousIO_ QV_GUARDED_BY(mu_) = nullptr;
};

}  // namespace

void WatchErrors(Display* display) { ErrorTrap::Get().Watch(display); }
void ForgetErrors(Display* display) { ErrorTrap::Get().Forget(display); }
int TakeError(Display* display) { return ErrorTrap::Get().Take(display); }

}  // namespace quorvane::platform::x11
