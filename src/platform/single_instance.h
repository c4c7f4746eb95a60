#pragma once
// One launcher per user. The first start becomes the instance and listens for the
// starts that follow; a later start asks it to show its window and then leaves.
// Binding a key to the program's command therefore calls up the running launcher,
// which is how the launcher is summoned where no global key grab exists.

#include <functional>
#include <memory>
#include <string>

#include "common/error.h"

namespace quorvane::platform {

// Held by the running instance: while it lives, later starts reach `onShowRequest`.
// Destroying it stops listening and lets the next start become the instance.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
};

struct InstanceClaim {
  // Another launcher of this user is running and has been asked to show its window;
  // this process should end (successfully).
  bool handedOver = false;
  // This process is the instance (set exactly when handedOver is false).
  std::unique_ptr<SingleInstance> instance;
  // Why later starts cannot call this instance up, when they cannot (no private
  // runtime folder, say); it still is the only launcher of its home.
  std::string warning;
};

// Becomes the user's instance or hands over to the running one. A lock in the
// configuration folder decides who the instance is, so one home has one writer
// whatever else fails. The meeting point where later starts ask for the window is,
// on Linux, a socket in a private (0700) folder of $XDG_RUNTIME_DIR (both sides check
// that the other end belongs to the same user); on Windows a pair of named objects
// only this user may open. `onShowRequest` runs on a thread of the instance, once
// per later start. Fails when another launcher holds this home and cannot be asked
// to show its window (it is hung, or the meeting point is missing or not its own):
// this process must not run beside it.
Expected<InstanceClaim> ClaimSingleInstance(std::function<void()> onShowRequest);

}  // namespace quorvane::platform
