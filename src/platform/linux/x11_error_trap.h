#pragma once
// The launcher's one pair of process-wide Xlib error handlers. Xlib reports protocol
// errors and broken connections through handlers shared by every connection in the
// process, and its defaults end the process. The trap takes the errors of the
// connections it watches and hands those of every other connection to the handlers
// installed before it. Safe from any thread.

// Xlib's own declaration; the header itself stays out (its macros clash with C++ names).
typedef struct _XDisplay Display;

namespace quorvane::platform::x11 {

// From now on, protocol errors on `display` are recorded instead of ending the
// process, and a broken connection returns to Xlib, which then runs the
// connection's own exit handler (XSetIOErrorExitHandler) to wind it down.
void WatchErrors(Display* display);
// Before the connection is closed.
void ForgetErrors(Display* display);
// The first error code recorded on a watched `display` since the last call; 0
// (Success) if none.
int TakeError(Display* display);

}  // namespace quorvane::platform::x11
